// Placeholder until the asset search lands.
#include "semantic/assets.hpp"
#include <re2/re2.h>
namespace talvek::semantic {
AssetReferenceFinder::AssetReferenceFinder(std::string root) : root_(std::move(root)) {}
AssetReferenceFinder::~AssetReferenceFinder() = default;
AssetReferenceFinder::AssetReferenceFinder(AssetReferenceFinder&&) noexcept = default;
AssetReferenceFinder& AssetReferenceFinder::operator=(AssetReferenceFinder&&) noexcept = default;
std::map<std::string, std::vector<AssetReference>> AssetReferenceFinder::find_asset_references(
    const std::vector<std::string>& assets, const SourceTextLookup&, AssetSearchStats*) {
  std::map<std::string, std::vector<AssetReference>> result;
  for (const std::string& asset : assets) result[asset];
  return result;
}
AssetReferenceFinder create_asset_reference_finder(std::string root) { return AssetReferenceFinder(std::move(root)); }
}  // namespace talvek::semantic
