import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { Newsletters, PlaybookTopics, PostingRhythm } from '../src/screens/MediaMarketing';
import { languages, language, loadTable } from '../src/locales';
import type { MarketingTextKey } from '../src/locales/marketing';
import { Toasts } from '../src/components/Toasts';
import { areaTables } from './locale-tables';

afterEach(() => {
  cleanup();
  setTransport(null);
  language.value = 'en';
});

type Payload = Record<string, unknown>;

describe('the marketing parts of the Media screen', () => {
  it('applies a rhythm template and shows the week on its dates', async () => {
    let saved: Payload | null = null;
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'promotion_media_action') return true;
      if (args.action === 'rhythm') return { slots: [], upcoming: [], notice: 'No rhythm saved yet' };
      if (args.action === 'setRhythm') {
        saved = args.payload as Payload;
        return {
          slots: [{ day: 'Tuesday', time: '18:00', type: 'photo or collage', network: 'instagram', note: '<b>best</b>' }],
          upcoming: [{ at: '2027-01-05 18:00', day: 'Tuesday', type: 'photo or collage', network: 'instagram', note: '<b>best</b>' }],
        };
      }
      return true;
    });
    render(
      <>
        <PostingRhythm projectId="p1" />
        <Toasts />
      </>,
    );
    expect(await screen.findByText(/No rhythm saved yet\. Choose a template/)).toBeTruthy();
    const section = screen.getByTestId('media-rhythm');
    fireEvent.change(within(section).getByRole('combobox'), { target: { value: 'minimal' } });
    fireEvent.click(section.querySelector('[data-action="rhythm-apply"]') as HTMLElement);
    await waitFor(() => expect(saved).toEqual({ projectId: 'p1', template: 'minimal' }));
    const week = await screen.findByTestId('rhythm-week');
    expect(week.querySelector('[data-at="2027-01-05 18:00"]')?.textContent).toContain('Tuesday 2027-01-05 18:00');
    // The agent's note is text, never markup.
    expect(week.textContent).toContain('<b>best</b>');
    expect(week.querySelector('b')).toBeNull();
    expect(sent.some((c) => c.name === 'promotion_media_action' && c.args.action === 'rhythm')).toBe(true);
  });

  it('previews a newsletter as a page without scripts and as text, and opens its folder', async () => {
    const opened: string[] = [];
    answeringBackend(({ name, args }) => {
      if (name !== 'promotion_media_action') return true;
      if (args.action === 'newsletters')
        return {
          newsletters: [
            { name: 'news-1', folder: '/w/news-1', subject: 'Spring news', html: '<h1>Spring news</h1>', text: 'Spring news\n\nHello\n' },
          ],
        };
      if (args.action === 'openNewsletter') {
        opened.push(String((args.payload as Payload).name));
        return { folder: '/w/news-1' };
      }
      return true;
    });
    render(<Newsletters projectId="p1" />);
    fireEvent.click(await screen.findByText('Spring news'));
    const frame = (await screen.findByTestId('newsletter-frame')) as HTMLIFrameElement;
    expect(frame.getAttribute('sandbox')).toBe('');
    expect(frame.getAttribute('srcdoc')).toBe('<h1>Spring news</h1>');
    fireEvent.click(screen.getByText('Plain text'));
    expect(screen.getByTestId('newsletter-text').textContent).toBe('Spring news\n\nHello\n');
    fireEvent.click(screen.getByText('Open folder'));
    await waitFor(() => expect(opened).toEqual(['news-1']));
  });

  it('lists the playbook topics in Czech for a Czech window', async () => {
    answeringBackend(({ name, args }) => {
      if (name === 'promotion_media_action' && args.action === 'playbookTopics')
        return { version: '1.3.0', topics: [{ id: 'strategy', en: 'Content strategy', cs: 'Obsahová strategie' }] };
      return true;
    });
    await loadTable('cs');
    language.value = 'cs';
    render(<PlaybookTopics />);
    const section = await screen.findByTestId('agent-playbook');
    expect(section.querySelector('[data-topic="strategy"]')?.textContent).toBe('Obsahová strategie');
    expect(section.textContent).toContain('verze 1.3.0');
  });
});

describe('marketing texts', () => {
  const slots = (text: string) => (text.match(/\{\w+\}/g) ?? []).sort();
  const base = areaTables('marketing').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('marketing')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as MarketingTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});
