import { ProductCard } from '@storefront/ui';
import { priceWithTax } from '@storefront/pricing';

export function renderHome(names: string[]): string {
  return names.map((name) => ProductCard(name, priceWithTax(10))).join('\n');
}
