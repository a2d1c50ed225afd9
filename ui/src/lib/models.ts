import type { Account } from './types';

// The model names an account reports, whether it lists names or records.
export function modelsOf(account: Account | undefined): string[] {
  if (!account || !Array.isArray(account.models)) return [];
  return account.models
    .map((m) => (typeof m === 'string' ? m : m && typeof m === 'object' && typeof (m as { id?: unknown }).id === 'string' ? (m as { id: string }).id : null))
    .filter((m): m is string => Boolean(m));
}
