import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { MediaColumn, MediaPane, mediaProject } from '../src/screens/Media';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { Toasts } from '../src/components/Toasts';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  mediaProject.value = null;
});

type Payload = Record<string, unknown>;

function library() {
  return [
    { id: 'media-a', name: 'shop.jpg', type: 'image', bytes: 2048 },
    { id: 'media-b', name: 'shop copy.jpg', type: 'image', bytes: 2048 },
    { id: 'media-v', name: 'clip.mp4', type: 'video', bytes: 4096, mediaJobId: 'media-job-1', outputReady: true },
  ];
}

describe('the Media screen', () => {
  it('shows the library, renames, runs the audit with its clean-up and cancels a job', async () => {
    workspaceData.value = { ...emptyWorkspace, projects: [{ id: 'p1', name: 'Bakery' }, { id: 'p2', name: 'Garden' }] };
    let assets = library();
    let jobs = [{ id: 'media-job-2', status: 'working', progress: 50 }];
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'promotion_media_action') return true;
      const payload = args.payload as Payload;
      switch (args.action) {
        case 'list':
          return assets;
        case 'jobs':
          return jobs;
        case 'policyState':
          return { enabled: true };
        case 'engine':
          return { message: 'The optional video engine download is currently available on Windows only.', host: { running: true, problem: '' } };
        case 'thumb':
          return null;
        case 'rename':
          assets = assets.map((a) => (a.id === payload.id ? { ...a, name: String(payload.name) } : a));
          return { id: payload.id, name: payload.name };
        case 'audit':
          return {
            checked: 2,
            skipped: 0,
            duplicateGroups: [[{ id: 'media-a', name: 'shop.jpg' }, { id: 'media-b', name: 'shop copy.jpg' }]],
            weak: [{ id: 'media-a', name: 'shop.jpg', reasons: ['looks blurry'] }],
          };
        case 'remove':
          assets = assets.filter((a) => a.id !== payload.id);
          return true;
        case 'cancel':
          jobs = [{ id: 'media-job-2', status: 'cancelled', progress: 50 }];
          return true;
        default:
          return true;
      }
    });
    render(
      <>
        <MediaColumn />
        <MediaPane />
        <Toasts />
      </>,
    );
    await screen.findByRole('heading', { name: 'Bakery' });
    const grid = await screen.findByTestId('media-grid');
    expect(within(grid).getAllByRole('listitem').map((li) => li.getAttribute('data-media'))).toEqual(['media-a', 'media-b', 'media-v']);
    expect(grid.textContent).toContain('Made by a media job');
    expect(screen.getByTestId('media-engine').textContent).toContain('Windows only');

    fireEvent.click(screen.getByRole('button', { name: 'Rename shop.jpg' }));
    const field = screen.getByRole('textbox', { name: 'New name for shop.jpg' });
    fireEvent.input(field, { target: { value: 'Front window' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await within(grid).findByText('Front window');
    expect(sent.some((m) => (m.args as Payload).action === 'rename')).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Check the library' }));
    const audit = await screen.findByTestId('media-audit');
    expect(audit.textContent).toContain('looks blurry');
    fireEvent.click(within(audit).getByRole('button', { name: 'Keep the first of each group, remove the rest' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.getByTestId('media-grid').querySelectorAll('[data-media]').length).toBe(2));
    const removed = sent.filter((m) => (m.args as Payload).action === 'remove').map((m) => ((m.args as Payload).payload as Payload).id);
    expect(removed).toEqual(['media-b']);

    fireEvent.click(screen.getByRole('button', { name: 'Cancel job' }));
    await waitFor(() => expect(document.querySelector('[data-job="media-job-2"]')?.getAttribute('data-status')).toBe('cancelled'));
    expect(screen.getByText('Cancelled')).toBeTruthy();
  });

  it('switches the project media off and says what to do without projects', async () => {
    const sent = answeringBackend(({ args }) => {
      if (args.action === 'list' || args.action === 'jobs') return [];
      if (args.action === 'policyState') return { enabled: true };
      return { message: 'x', host: { running: true, problem: '' } };
    });
    render(<MediaPane />);
    expect(screen.getByText('Add a project to keep its pictures and videos here.')).toBeTruthy();
    cleanup();
    workspaceData.value = { ...emptyWorkspace, projects: [{ id: 'p1', name: 'Bakery' }] };
    render(<MediaPane />);
    await screen.findByTestId('media-empty');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Agents of this project may use its media library' }));
    await waitFor(() => expect(sent.some((m) => (m.args as Payload).action === 'policy')).toBe(true));
    const policy = sent.find((m) => (m.args as Payload).action === 'policy');
    expect((policy?.args as Payload).payload).toEqual({ projectId: 'p1', enabled: false });
  });
});
