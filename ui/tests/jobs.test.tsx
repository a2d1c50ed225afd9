import { describe, expect, it } from 'vitest';
import { engineText } from '../src/locales/engineTexts';
import { areaTables, describeLocaleTables } from './locale-tables';

describeLocaleTables('long job texts', areaTables('jobs'));

describe('engine messages in the chosen language', () => {
  it('translates a known message whole, with its full stop or with the words it quotes', () => {
    expect(engineText('The service is unreachable', 'de')).toBe('Der Dienst ist nicht erreichbar');
    expect(engineText('polkit is not running.', 'cs')).toBe('Služba polkit neběží');
    expect(engineText('The server did not answer; it may need setting up first. The server said: no such file', 'fr')).toBe(
      'Le serveur n’a pas répondu ; il faut peut-être d’abord le configurer. The server said: no such file',
    );
  });
  it('keeps the name or number a message carries', () => {
    expect(engineText('Connected to Gemini over ACP.', 'it')).toBe('Connesso a Gemini tramite ACP.');
    expect(engineText('The service answered 503', 'cs')).toBe('Služba odpověděla kódem 503');
  });
  it('leaves English, unknown messages and look-alikes as the engine wrote them', () => {
    expect(engineText('The service is unreachable', 'en')).toBe('The service is unreachable');
    expect(engineText('Something new happened', 'pl')).toBe('Something new happened');
    expect(engineText('The service is unreachable now', 'pl')).toBe('The service is unreachable now');
  });
});

describe('chats titled alike', () => {
  it('marks every listed chat whose title another one shares, whatever its case and spacing', async () => {
    const { sharedTitles } = await import('../src/lib/conversations');
    const items = [
      { id: 'a', title: 'Morning check' },
      { id: 'b', title: 'morning  check' },
      { id: 'c', title: 'Evening check' },
      { id: 'd', organization: { title: 'Morning check' } },
    ];
    expect([...sharedTitles(items, 'Untitled')].sort()).toEqual(['a', 'b', 'd']);
  });
});
