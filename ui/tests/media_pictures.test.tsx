import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { MediaPane, mediaProject } from '../src/screens/Media';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  mediaProject.value = null;
});

type Payload = Record<string, unknown>;

describe('the Media screen picture work', () => {
  it('edits the brand kit, cleans a photo with before and after, previews a post and shows job results', async () => {
    workspaceData.value = { ...emptyWorkspace, projects: [{ id: 'p1', name: 'Bakery' }] };
    let assets: Payload[] = [
      { id: 'media-a', name: 'bottle.jpg', type: 'image', bytes: 2048 },
      { id: 'media-logo', name: 'logo.png', type: 'image', bytes: 512 },
    ];
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'promotion_media_action') return true;
      const payload = args.payload as Payload;
      switch (args.action) {
        case 'list':
          return assets;
        case 'jobs':
          return [{ id: 'media-job-1', status: 'ready', outputs: [{ id: 'media-out', name: 'Collage · square.jpg', type: 'image' }] }];
        case 'policyState':
          return { enabled: true };
        case 'engine':
          return { message: 'x', host: { running: true, problem: '' } };
        case 'thumb':
          return `data:image/jpeg;base64,${String(payload.id)}`;
        case 'brand':
          return { colors: ['#112233'], tone: 'Warm', hashtags: ['#bread'] };
        case 'setBrand':
          return payload.brand;
        case 'cleanPhoto': {
          const made = { id: 'media-clean', name: 'bottle · clean.jpg', type: 'image', cleanedFrom: 'media-a' };
          assets = [...assets, made];
          return { asset: made, info: { backgroundShare: 63 } };
        }
        case 'preview':
          return `data:image/jpeg;base64,preview-${String(payload.placement)}`;
        default:
          return true;
      }
    });
    render(<MediaPane />);
    const brand = await screen.findByTestId('media-brand');
    await waitFor(() => expect(within(brand).getByRole('textbox', { name: 'Tone of voice' })).toHaveProperty('value', 'Warm'));
    fireEvent.click(within(brand).getByRole('button', { name: 'Add colour' }));
    fireEvent.input(within(brand).getByRole('textbox', { name: 'Hashtags' }), { target: { value: '#bread, #cake' } });
    fireEvent.change(within(brand).getByRole('combobox', { name: 'Logo' }), { target: { value: 'media-logo' } });
    fireEvent.change(within(brand).getByRole('combobox', { name: 'Logo position' }), { target: { value: 'top-left' } });
    fireEvent.click(within(brand).getByRole('button', { name: 'Save brand kit' }));
    await waitFor(() => expect(sent.some((m) => (m.args as Payload).action === 'setBrand')).toBe(true));
    const saved = (sent.find((m) => (m.args as Payload).action === 'setBrand')?.args as Payload).payload as Payload;
    expect(saved).toEqual({
      projectId: 'p1',
      brand: { colors: ['#112233', '#2a6be0'], tone: 'Warm', hashtags: ['#bread', '#cake'], logoAsset: 'media-logo', logoPosition: 'top-left' },
    });

    fireEvent.click(screen.getByRole('button', { name: 'Clean background bottle.jpg' }));
    const compare = await screen.findByTestId('media-compare');
    expect(compare.textContent).toContain('Before');
    expect(compare.textContent).toContain('After');
    expect(screen.getByText('Background: 63 % of the picture')).toBeTruthy();
    await waitFor(() => expect(compare.querySelectorAll('img').length).toBe(2));
    expect([...compare.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual([
      'data:image/jpeg;base64,media-a',
      'data:image/jpeg;base64,media-clean',
    ]);
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' }).at(-1)!);
    // The cleaned copy offers its before and after again.
    await screen.findByRole('button', { name: 'Before and after bottle · clean.jpg' });

    fireEvent.click(screen.getByRole('button', { name: 'Preview post bottle.jpg' }));
    const preview = await screen.findByTestId('media-preview');
    expect(preview.getAttribute('src')).toBe('data:image/jpeg;base64,preview-story');
    fireEvent.change(screen.getByRole('combobox', { name: 'Placement' }), { target: { value: 'grid' } });
    await waitFor(() => expect(screen.getByTestId('media-preview').getAttribute('src')).toBe('data:image/jpeg;base64,preview-grid'));
    expect(screen.getByText(/Shaded red/)).toBeTruthy();

    const results = screen.getByRole('list', { name: 'Results' });
    await waitFor(() => expect(results.querySelector('img')?.getAttribute('src')).toBe('data:image/jpeg;base64,media-out'));
  });

  it('starts a collage job of the selected pictures with the brand logo', async () => {
    workspaceData.value = { ...emptyWorkspace, projects: [{ id: 'p1', name: 'Bakery' }] };
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'promotion_media_action') return true;
      switch (args.action) {
        case 'list':
          return [
            { id: 'media-a', name: 'a.jpg', type: 'image' },
            { id: 'media-b', name: 'b.jpg', type: 'image' },
            { id: 'media-v', name: 'v.mp4', type: 'video' },
          ];
        case 'jobs':
          return [];
        case 'policyState':
          return { enabled: true };
        case 'engine':
          return { message: 'x', host: { running: true, problem: '' } };
        case 'thumb':
        case 'brand':
          return null;
        default:
          return { id: 'media-job-9', status: 'working' };
      }
    });
    render(<MediaPane />);
    const make = await screen.findByTestId('media-make');
    const button = within(make).getByRole('button', { name: 'Make 0 pictures' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select a.jpg' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select b.jpg' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select v.mp4' }));
    fireEvent.change(within(make).getByRole('combobox', { name: 'Kind' }), { target: { value: 'collage' } });
    fireEvent.change(within(make).getByRole('combobox', { name: 'Layout' }), { target: { value: 'hero' } });
    fireEvent.click(within(make).getByRole('checkbox', { name: 'Square 1:1' }));
    fireEvent.click(within(make).getByRole('checkbox', { name: 'Stamp the brand logo' }));
    fireEvent.click(within(make).getByRole('button', { name: 'Make 2 pictures' }));
    await waitFor(() => expect(sent.some((m) => (m.args as Payload).action === 'start')).toBe(true));
    expect((sent.find((m) => (m.args as Payload).action === 'start')?.args as Payload).payload).toEqual({
      projectId: 'p1',
      sources: ['media-a', 'media-b'],
      formats: ['square', 'feed'],
      options: { collage: { layout: 'hero' }, logo: true },
    });
  });
});
