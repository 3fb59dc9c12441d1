export function formatPrice(value: number): string {
  return `$${value.toFixed(2)}`;
}

export function formatDate(date: Date): string {
  return date.toISOString().slice(0, 10);
}
