import { formatDate } from '@storefront/format';

export function auditLine(user: string, when: Date): string {
  return `${formatDate(when)} ${user}`;
}
