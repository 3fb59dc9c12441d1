export const TAX_RATE = 0.2;

export function priceWithTax(net: number): number {
  return net * (1 + TAX_RATE);
}
