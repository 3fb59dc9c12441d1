import { formatDate } from '@storefront/format';

export function Banner(text: string): string {
  return `<header>${text} (${formatDate(new Date(0))})</header>`;
}
