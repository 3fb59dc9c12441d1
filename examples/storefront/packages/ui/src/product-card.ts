import { formatPrice } from '@storefront/format';

export function ProductCard(name: string, price: number): string {
  return `<div class="card">${name}: ${formatPrice(price)}</div>`;
}
