// talvek-resolve [--threads N] [--repeat N] [--time] < QUERIES.json
//
// Runs the module resolver over a list of queries, for differential tests and benchmarks. Input:
// one JSON document
//   {"settings": {"extensions": [...], "extensionAliases": [[".js", [".ts", ".js"]], ...],
//                 "conditionNames": [...], "mainFields": [...], "mainFiles": [...],
//                 "tsconfig": "/abs/tsconfig.json", "aliases": [["name", "/abs/target"], ...]},
//    "queries": [["/abs/importing/directory", "specifier"], ...]}
// Output: one line per query, in input order: {"path": "..."} or {"error": "not found"}; with
// --time a last line {"seconds": S}, the time of the resolution loop alone (all repeats; each
// repeat uses a fresh resolver, so its caches start cold).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "semantic/resolver.hpp"
#include "support/json.hpp"

namespace {

using talvek::JsonDocument;
using talvek::TextResult;
using talvek::semantic::ResolveError;
using talvek::semantic::Resolver;
using talvek::semantic::ResolverSettings;
using Query = std::pair<std::string, std::string>;
using Answer = std::expected<std::string, ResolveError>;

// The whole of stdin after parsing. Both members own their strings, so an Input stays valid once
// the JSON document it came from is gone.
struct Input {
  ResolverSettings settings;
  std::vector<Query> queries;
};

// Prefixes an error with the key it arose under, so that a wrong type reads like "queries:
// expected pairs of strings".
std::string fmt_key(std::string_view key, const std::string& message) {
  return std::string(key) + ": " + message;
}

// An absent key gives an empty list and a wrong type gives an error, so callers need no case of
// their own for a key left out.
TextResult<std::vector<std::string>> optional_strings(simdjson::dom::object object, std::string_view key) {
  TextResult<std::optional<std::vector<std::string>>> values = talvek::json_optional_string_array(object, key);
  if (!values) return std::unexpected(fmt_key(key, values.error()));
  return values->value_or(std::vector<std::string>{});
}

// [[a, b], ...] with both strings.
TextResult<std::vector<Query>> string_pairs(simdjson::dom::array array, std::string_view what) {
  // Stops at the first bad item: one malformed pair fails the whole list, and no partial result is
  // returned. An empty array gives an empty list.
  std::vector<Query> pairs;
  for (simdjson::dom::element item : array) {
    TextResult<simdjson::dom::array> pair = talvek::json_as_array(item);
    if (!pair) return std::unexpected(fmt_key(what, pair.error()));
    // This check has to come before the two at() calls below, because value_unsafe() reads their
    // results without looking at the error.
    if (pair->size() != 2) return std::unexpected(fmt_key(what, "expected pairs of strings"));
    TextResult<std::string_view> first = talvek::json_as_string(pair->at(0).value_unsafe());
    TextResult<std::string_view> second = talvek::json_as_string(pair->at(1).value_unsafe());
    if (!first) return std::unexpected(fmt_key(what, first.error()));
    if (!second) return std::unexpected(fmt_key(what, second.error()));
    // The views point into the parsed document, so the text is copied here to outlive it.
    pairs.emplace_back(std::string(*first), std::string(*second));
  }
  return pairs;
}

// The four list settings are assigned even when their key is absent, which leaves them empty;
// tsconfig and the two alias lists are touched only when their key is present.
TextResult<ResolverSettings> read_settings(simdjson::dom::object object) {
  ResolverSettings settings;
  TALVEK_TRY(settings.extensions, optional_strings(object, "extensions"));
  TALVEK_TRY(settings.condition_names, optional_strings(object, "conditionNames"));
  TALVEK_TRY(settings.main_fields, optional_strings(object, "mainFields"));
  TALVEK_TRY(settings.main_files, optional_strings(object, "mainFiles"));
  TextResult<std::optional<std::string_view>> tsconfig = talvek::json_optional_string(object, "tsconfig");
  if (!tsconfig) return std::unexpected(fmt_key("tsconfig", tsconfig.error()));
  // The first dereference reaches the optional inside the result, the second the string itself.
  if (*tsconfig) settings.tsconfig = std::string(**tsconfig);

  TextResult<std::optional<simdjson::dom::array>> aliases = talvek::json_optional_array(object, "aliases");
  if (!aliases) return std::unexpected(fmt_key("aliases", aliases.error()));
  if (*aliases) {
    TextResult<std::vector<Query>> pairs = string_pairs(**aliases, "aliases");
    if (!pairs) return std::unexpected(pairs.error());
    settings.aliases = std::move(*pairs);
  }

  TextResult<std::optional<simdjson::dom::array>> ext_aliases = talvek::json_optional_array(object, "extensionAliases");
  if (!ext_aliases) return std::unexpected(fmt_key("extensionAliases", ext_aliases.error()));
  if (*ext_aliases) {
    for (simdjson::dom::element item : **ext_aliases) {
      TextResult<simdjson::dom::array> pair = talvek::json_as_array(item);
      // The size is read only when the item is an array, thanks to the short circuit; both
      // failures share one message.
      if (!pair || pair->size() != 2) return std::unexpected(std::string("extensionAliases: expected [key, [values]]"));
      TextResult<std::string_view> key = talvek::json_as_string(pair->at(0).value_unsafe());
      TextResult<std::vector<std::string>> values = talvek::json_as_string_array(pair->at(1).value_unsafe());
      if (!key) return std::unexpected(fmt_key("extensionAliases", key.error()));
      if (!values) return std::unexpected(fmt_key("extensionAliases", values.error()));
      // Entries keep the input's order: [".js", [".ts", ".js"]] is stored as the key ".js" with
      // the values ".ts", ".js".
      settings.extension_aliases.emplace_back(std::string(*key), std::move(*values));
    }
  }
  return settings;
}

TextResult<Input> read_input(std::string_view text) {
  // The document must stay alive until the end of this function, since root and the arrays taken
  // from it refer to its memory.
  TALVEK_TRY(auto document, JsonDocument::parse(text));
  Input input;
  TALVEK_TRY(auto root, talvek::json_root_object(document));
  TextResult<std::optional<simdjson::dom::object>> settings = talvek::json_optional_object(root, "settings");
  if (!settings) return std::unexpected(fmt_key("settings", settings.error()));
  if (*settings) {
    TALVEK_TRY(input.settings, read_settings(**settings));
  }
  // Unlike the settings, the queries must be present, though the array may be empty.
  TextResult<simdjson::dom::array> queries = talvek::json_required_array(root, "queries");
  if (!queries) return std::unexpected(queries.error());
  TALVEK_TRY(input.queries, string_pairs(*queries, "queries"));
  return input;
}

// Every query once on `threads` threads (work taken in chunks from an atomic counter), answers
// in input order.
std::vector<Answer> resolve_all(const Resolver& resolver, const std::vector<Query>& queries, unsigned threads) {
  // Sized up front so that each worker writes straight to the slot of its query; no lock is needed
  // and input order is kept. The NotFound values are placeholders that get overwritten.
  std::vector<Answer> answers(queries.size(), std::unexpected(ResolveError::NotFound));
  constexpr std::size_t kChunk = 64;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // Relaxed order is enough because the counter only hands out disjoint ranges. With 150
      // queries the chunks start at 0, 64 and 128, the last one is cut to 128..149, and a later
      // fetch gets 192 and ends its worker.
      const std::size_t begin = next.fetch_add(kChunk, std::memory_order_relaxed);
      if (begin >= queries.size()) return;
      const std::size_t end = std::min(begin + kChunk, queries.size());
      // All workers call resolve on the same resolver, so it has to allow concurrent calls.
      for (std::size_t i = begin; i < end; ++i) answers[i] = resolver.resolve(queries[i].first, queries[i].second);
    }
  };
  // A single thread does the work in the caller, which keeps thread start-up out of the measured
  // time.
  if (threads <= 1) {
    work();
    return answers;
  }
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  // Destroying a jthread joins it, so every answer is written before the vector is returned.
  // Without this line the joins would come only after the return value had been formed.
  workers.clear();
  return answers;
}

int usage() {
  std::fputs("usage: talvek-resolve [--threads N] [--repeat N] [--time] < QUERIES.json\n", stderr);
  return 2;
}

}  // namespace

// Exits with 2 on a usage error and 1 when the input cannot be parsed. Unresolved queries are
// ordinary output and still give 0.
int main(int argc, char** argv) {
  unsigned threads = 1;
  long repeat = 1;
  bool time = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--threads" || arg == "--repeat") && i + 1 < argc) {
      const long value = std::strtol(argv[++i], nullptr, 10);
      // Text without a leading number parses as 0, so it is rejected here together with zero and
      // negative counts.
      if (value < 1) return usage();
      (arg == "--threads" ? threads = static_cast<unsigned>(value) : repeat = value);
    } else if (arg == "--time") {
      time = true;
    } else {
      return usage();
    }
  }
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  TextResult<Input> input = read_input(text);
  if (!input) {
    std::fprintf(stderr, "talvek-resolve: %s\n", input.error().c_str());
    return 1;
  }

  std::vector<Answer> answers;
  double seconds = 0;
  for (long round = 0; round < repeat; ++round) {
    // Built before the clock starts, so constructing the resolver is not timed.
    Resolver resolver(input->settings);
    const auto start = std::chrono::steady_clock::now();
    // Each round replaces the previous answers; only the last round's are printed.
    answers = resolve_all(resolver, input->queries, threads);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::string out;
  for (const Answer& answer : answers) {
    if (answer) {
      out += "{\"path\":";
      talvek::append_json_string(out, *answer);
    } else {
      out += "{\"error\":";
      talvek::append_json_string(out, talvek::semantic::resolve_error_text(answer.error()));
    }
    out += "}\n";
  }
  if (time) out += "{\"seconds\":" + std::to_string(seconds) + "}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
