import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { areaTables, describeLocaleTables } from './locale-tables';
import { MediaPane, mediaProject } from '../src/screens/Media';
import { emptyVideoForm, videoJobOptions } from '../src/screens/MediaVideo';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { Toasts } from '../src/components/Toasts';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  mediaProject.value = null;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

type Payload = Record<string, unknown>;

describeLocaleTables('the video texts of the Media screen', areaTables('mediaVideo'));

describe('video options of a media job', () => {
  it('sends only what the form sets, in the engine option names', () => {
    const clip = { id: 'v', type: 'video' as const };
    const photo = { id: 'p', type: 'image' as const };
    expect(videoJobOptions(emptyVideoForm, [clip])).toEqual({ fit: 'fill', start: 0, duration: 15, photoSeconds: 3, clipSeconds: 6 });
    expect(
      videoJobOptions({ ...emptyVideoForm, transition: 'dissolve', transitionSeconds: '1', zoom: 'in', trimSilence: true, title: ' Sale ' }, [clip, photo]),
    ).toMatchObject({ slideshow: true, transition: { type: 'dissolve', duration: 1 }, zoom: 'in', trimSilence: true, caption: 'Sale' });
    expect(videoJobOptions({ ...emptyVideoForm, kind: 'cover', coverTime: '' }, [clip])).toEqual({ fit: 'fill', cover: {} });
    expect(videoJobOptions({ ...emptyVideoForm, kind: 'cover', coverTime: '2.5', fit: 'blur' }, [clip])).toEqual({ fit: 'blur', cover: { time: 2.5 } });
  });
});

describe('the video work of the Media screen', () => {
  it('starts a video job over the selected copies, plays a finished video and names the engine', async () => {
    workspaceData.value = { ...emptyWorkspace, projects: [{ id: 'p1', name: 'Bakery' }] };
    let jobs: Payload[] = [];
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'promotion_media_action') return true;
      switch (args.action) {
        case 'list':
          return [
            { id: 'media-a', name: 'shop.jpg', type: 'image', bytes: 2048 },
            { id: 'media-v', name: 'Reel · portrait.mp4', type: 'video', bytes: 4096, mediaJobId: 'media-job-1' },
          ];
        case 'jobs':
          return jobs;
        case 'policyState':
          return { enabled: true };
        case 'engine':
          return { engine: { origin: 'system', path: '/usr/bin/ffmpeg', version: 'ffmpeg version 5.1' }, host: { running: true, problem: '' } };
        case 'thumb':
          return null;
        case 'start':
          jobs = [{ id: 'media-job-2', status: 'working', progress: 1 }];
          return jobs[0];
        case 'play':
          return '/work/space/promotion-media/assets/p1/reel 1.mp4';
        default:
          return true;
      }
    });
    render(
      <>
        <MediaPane />
        <Toasts />
      </>,
    );
    const form = await screen.findByTestId('media-video-form');
    expect(screen.getByTestId('media-engine').textContent).toContain('FFmpeg in use: /usr/bin/ffmpeg (ffmpeg version 5.1) · from the system packages');
    const start = within(form).getByRole('button', { name: 'Make it' }) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(within(form).getByTestId('media-video-sources').textContent).toContain('Select one to twelve');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Reel · portrait.mp4' }));
    fireEvent.click(within(form).getByRole('checkbox', { name: 'Landscape 16:9' }));
    fireEvent.input(within(form).getByRole('spinbutton', { name: 'Length (seconds)' }), { target: { value: '30' } });
    fireEvent.click(within(form).getByRole('checkbox', { name: 'Cut out pauses (one clip with sound)' }));
    await waitFor(() => expect(start.disabled).toBe(false));
    fireEvent.click(start);
    await waitFor(() => expect(document.querySelector('[data-job="media-job-2"]')).toBeTruthy());
    const started = sent.find((m) => (m.args as Payload).action === 'start');
    expect((started?.args as Payload).payload).toEqual({
      projectId: 'p1',
      sources: ['media-v'],
      formats: ['portrait', 'landscape'],
      options: { fit: 'fill', start: 0, duration: 30, photoSeconds: 3, clipSeconds: 6, trimSilence: true },
    });
    expect(screen.getByRole('progressbar')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Cancel job' })).toBeTruthy();

    // The library file is fetched from the admitted files and played as a blob.
    const fetched: string[] = [];
    let fileAnswer = () => new Response(new Blob(['mp4 bytes'], { type: 'video/mp4' }));
    vi.stubGlobal('fetch', (url: string) => {
      fetched.push(url);
      return Promise.resolve(fileAnswer());
    });
    const made = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:velmar://localhost/v${made.mock.calls.length}`);
    const released = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const playButton = screen.getByRole('button', { name: 'Play Reel · portrait.mp4' });
    fireEvent.click(playButton);
    let player = await screen.findByTestId('media-player');
    await waitFor(() => expect(player.querySelector('video')?.getAttribute('src')).toBe('blob:velmar://localhost/v1'));
    expect(fetched).toEqual(['/admitted-file/%2Fwork%2Fspace%2Fpromotion-media%2Fassets%2Fp1%2Freel%201.mp4']);
    expect(within(player).queryByTestId('media-player-unplayable')).toBeNull();
    expect(within(player).queryByRole('button', { name: 'Open in my video player' })).toBeNull();
    // A video the window cannot decode goes to the user's own player.
    fireEvent.error(player.querySelector('video')!);
    expect(within(player).getByTestId('media-player-unplayable').textContent).toContain('cannot play this video');
    fireEvent.click(within(player).getByRole('button', { name: 'Open in my video player' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'open_local' && m.args.path === '/work/space/promotion-media/assets/p1/reel 1.mp4')).toBe(true));
    fireEvent.click(within(player).getByRole('button', { name: 'Close the player' }));
    expect(screen.queryByTestId('media-player')).toBeNull();
    expect(released).toHaveBeenCalledWith('blob:velmar://localhost/v1');
    expect(document.activeElement).toBe(playButton);

    // One the window does not serve (over its size cap) is refused before any blob is made.
    fileAnswer = () => new Response('', { status: 404 });
    fireEvent.click(playButton);
    player = await screen.findByTestId('media-player');
    await waitFor(() => expect(within(player).getByTestId('media-player-unplayable')).toBeTruthy());
    expect(player.querySelector('video')).toBeNull();
    expect(made).toHaveBeenCalledTimes(1);
  });
});
