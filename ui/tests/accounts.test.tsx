import { afterEach, describe, expect, it } from 'vitest';
import { language, loadTable } from '../src/locales';
import { statusOf } from '../src/screens/Accounts';
import type { Account } from '../src/lib/types';

afterEach(() => {
  language.value = 'en';
});

const account = (fields: Partial<Account>): Account => ({ id: 'a', alias: 'A', method: 'codex', provider: 'openai', ...fields });

describe('account status in the window', () => {
  it('tells a check that only read a sign-in from one that reached the service', async () => {
    const cases: [Partial<Account>, string][] = [
      [{ status: 'connected', checkScope: 'sign-in' }, 'Signed in (not checked against the service)'],
      [{ status: 'connected', checkScope: 'service', method: 'api' }, 'Connected'],
      // Records written before the check said what it verified.
      [{ status: 'connected' }, 'Connected'],
      [{ status: 'disconnected', checkScope: 'sign-in' }, 'Disconnected'],
      [{ status: 'not-configured' }, 'Not checked yet'],
    ];
    for (const [fields, text] of cases) expect(statusOf(account(fields)).text, JSON.stringify(fields)).toBe(text);
    expect(statusOf(account({ status: 'connected', checkScope: 'sign-in' })).tone).not.toBe('done');
    await loadTable('de');
    language.value = 'de';
    expect(statusOf(account({ status: 'connected', checkScope: 'sign-in' })).text).toBe('Angemeldet (nicht beim Dienst geprüft)');
  });
});
