import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { FilesColumn, FilesPane, filesGroup, filesListing } from '../src/screens/Files';
import { AttachButton, droppedPaths, MessageFiles, PendingChips, usePendingFiles } from '../src/components/Attachments';
import { capabilities } from '../src/lib/capabilities';
import { Toasts, toasts } from '../src/components/Toasts';
import { WorkingFolderSettings } from '../src/screens/WorkingFolderSettings';

afterEach(() => {
  cleanup();
  setTransport(null);
  filesListing.value = null;
  filesGroup.value = null;
});

const backend = answeringBackend;

const listing = {
  root: '/home/ann/Documents/Velmar',
  projects: [
    {
      projectId: 'p1',
      name: 'Website',
      folder: '/home/ann/Documents/Velmar/Website',
      files: [
        { name: 'plan.md', path: '/home/ann/Documents/Velmar/Website/plan.md', size: 2048, modified: 1_700_000_000, source: 'folder', folder: '' },
        { name: 'setup.sh', path: '/home/ann/Documents/Velmar/Website/setup.sh', size: 10, modified: 1_600_000_000, source: 'folder', folder: 'tools' },
        { name: 'brief.pdf', path: '/ws/attachments/conversations/c1/brief.pdf', size: 5, modified: 1_500_000_000, source: 'chat', folder: '', conversationId: 'c1', conversationTitle: 'Launch' },
      ],
    },
    { projectId: '', name: 'Ostatní', folder: '/home/ann/Documents/Velmar/Ostatní', files: [] },
  ],
};

describe('the Files screen', () => {
  it('lists the groups, opens, reveals, adds and opens the work folder', async () => {
    const sent = backend(({ name, args }) => {
      if (name === 'files_action' && args.action === 'list') return listing;
      if (name === 'files_action' && args.action === 'open') return String((args.payload as { path: string }).path).endsWith('.sh') ? { shown: true } : true;
      if (name === 'files_action' && args.action === 'add') return ['/home/ann/Documents/Velmar/Website/logo.png'];
      if (name === 'choose_file') return '/tmp/logo.png';
      if (name === 'workspace_folder_action') return { path: '/work/website' };
      return true;
    });
    render(
      <>
        <FilesColumn />
        <FilesPane />
        <Toasts />
      </>,
    );
    await screen.findByRole('heading', { name: 'Website' });
    expect(screen.getByRole('button', { name: /Without a project/ })).toBeTruthy();
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows.map((r) => r.getAttribute('data-file'))).toEqual(['plan.md', 'setup.sh', 'brief.pdf']);
    expect(rows[0].textContent).toContain('2.0 KB');
    expect(rows[2].textContent).toContain('From the chat Launch');

    fireEvent.click(screen.getByRole('button', { name: 'Open plan.md' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open setup.sh' }));
    await screen.findByText('setup.sh may run as a program, so it is shown in its folder instead.');
    fireEvent.click(screen.getByRole('button', { name: 'Show brief.pdf in its folder' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Open in terminal' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Open in terminal' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Add files' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Add files' }));
    await screen.findByText('Files added: 1.');
    await waitFor(() => expect(sent.filter((m) => m.name === 'workspace_folder_action')).toHaveLength(1));
    expect(sent.filter((m) => m.name !== 'files_action' || (m.args.action !== 'list')).map((m) => [m.name, m.args.action, m.args.payload])).toEqual([
      ['files_action', 'open', { path: '/home/ann/Documents/Velmar/Website/plan.md' }],
      ['files_action', 'open', { path: '/home/ann/Documents/Velmar/Website/setup.sh' }],
      ['files_action', 'reveal', { path: '/ws/attachments/conversations/c1/brief.pdf' }],
      ['workspace_folder_action', 'terminal', { projectId: 'p1' }],
      ['choose_file', undefined, undefined],
      ['files_action', 'add', { projectId: 'p1', paths: ['/tmp/logo.png'] }],
    ]);

    fireEvent.click(screen.getByRole('button', { name: /Without a project/ }));
    await screen.findByText('No files here yet.');
  });

  it('opens a web address through the backend and shows its refusal as worded', async () => {
    const sent = backend(({ name, args }) => {
      if (name === 'files_action') return listing;
      const url = (args.payload as { url: string }).url;
      if (url === 'localhost:3000') throw new Error('Enter a web address like https://example.com');
      return { url: 'http://localhost:3000/' };
    });
    filesListing.value = listing as typeof filesListing.value;
    render(
      <>
        <FilesPane />
        <Toasts />
      </>,
    );
    const field = await screen.findByRole('textbox', { name: 'Web address' });
    const open = screen.getByRole('button', { name: 'Open in browser' }) as HTMLButtonElement;
    expect(open.disabled).toBe(true);
    fireEvent.input(field, { target: { value: 'localhost:3000' } });
    fireEvent.click(open);
    expect(await screen.findByText('Enter a web address like https://example.com')).toBeTruthy();
    fireEvent.input(field, { target: { value: 'HTTP://LOCALHOST:3000' } });
    await waitFor(() => expect(open.disabled).toBe(false));
    fireEvent.click(open);
    await screen.findByText('Opened http://localhost:3000/ in the browser.');
    expect(sent.filter((m) => m.name === 'workspace_folder_action').map((m) => [m.args.action, m.args.payload])).toEqual([
      ['browse', { url: 'localhost:3000' }],
      ['browse', { url: 'HTTP://LOCALHOST:3000' }],
    ]);
  });
});

function Composer() {
  const pending = usePendingFiles();
  return (
    <form onDrop={pending.onDrop}>
      <PendingChips files={pending.files} onRemove={pending.remove} />
      <textarea aria-label="Message" onPaste={pending.onPaste} />
      <AttachButton onClick={() => void pending.choose()} />
    </form>
  );
}

describe('attachments in the composer', () => {
  it('stores a pasted picture, shows its card and preview, and removes it before sending', async () => {
    capabilities.value = { ...capabilities.value, save_pasted_image: true };
    const sent = backend(({ name, args }) => {
      if (name === 'save_pasted_image') return '/ws/attachments/pasted/pasted-1.png';
      if (name === 'choose_file') return '/home/ann/logo.svg';
      if (name === 'file_cards') return (args.paths as string[]).map((path) => ({ path, bytes: 1536 }));
      if (name === 'image_preview') return '/9j/AAAA';
      if (name === 'svg_preview') return 'PHN2Zy8+';
      return null;
    });
    render(<Composer />);
    const picture = new File([new Uint8Array([137, 80, 78, 71])], 'clip.png', { type: 'image/png' });
    const pasted = new Event('paste', { bubbles: true, cancelable: true }) as ClipboardEvent;
    Object.defineProperty(pasted, 'clipboardData', { value: { items: [{ kind: 'file', type: 'image/png', getAsFile: () => picture }] } });
    screen.getByLabelText('Message').dispatchEvent(pasted);
    expect(pasted.defaultPrevented).toBe(true);
    const chip = await screen.findByText('Pasted picture');
    expect(chip.closest('li')?.textContent).toContain('1.5 KB');
    expect(sent.find((m) => m.name === 'save_pasted_image')?.args).toEqual({ mediaType: 'image/png', data: 'iVBORw==' });
    expect((chip.closest('li')?.querySelector('img') as HTMLImageElement).src).toBe('data:image/jpeg;base64,/9j/AAAA');

    fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
    const svg = await screen.findByText('logo.svg');
    // The drawing is only ever an image of the cleaned copy.
    expect((svg.closest('li')?.querySelector('img') as HTMLImageElement).src).toBe('data:image/svg+xml;base64,PHN2Zy8+');
    expect(document.querySelector('li svg:not(.lucide)')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Remove pasted-1.png' }));
    await waitFor(() => expect(screen.queryByText('Pasted picture')).toBeNull());
    expect(screen.getByText('logo.svg')).toBeTruthy();
  });

  it('attaches a picture the backend cannot read as a JPEG the page drew, or as it is', async () => {
    capabilities.value = { ...capabilities.value, save_pasted_image: true };
    let decodes = true;
    const drawn = vi.fn();
    vi.stubGlobal('createImageBitmap', async (blob: Blob) => {
      expect(blob.type).toBe('image/heic');
      if (!decodes) throw new Error('no decoder');
      return { width: 4000, height: 1000, close: () => {} };
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({ drawImage: drawn } as unknown as CanvasRenderingContext2D);
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done) => done(new Blob([new Uint8Array([255, 216])], { type: 'image/jpeg' })));
    const sent = backend(({ name, args }) => {
      if (name === 'choose_file') return decodes ? '/home/ann/IMG_1.HEIC' : '/home/ann/IMG_2.heic';
      if (name === 'file_cards') return (args.paths as string[]).map((path) => ({ path, bytes: 2 }));
      if (name === 'image_preview') return null;
      if (name === 'image_to_convert') return 'AAEC';
      if (name === 'save_pasted_image') return '/ws/attachments/pasted/pasted-2.jpg';
      return null;
    });
    try {
      render(<Composer />);
      fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
      const chip = await screen.findByText('IMG_1.HEIC');
      await waitFor(() => expect(chip.closest('li')?.querySelector('img')).toBeTruthy());
      expect(sent.find((m) => m.name === 'save_pasted_image')?.args).toEqual({ mediaType: 'image/jpeg', data: '/9g=' });
      expect(drawn).toHaveBeenCalledWith(expect.anything(), 0, 0, 2000, 500);
      expect(screen.getByRole('button', { name: 'Remove IMG_1.HEIC' })).toBeTruthy();

      decodes = false;
      fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
      const kept = await screen.findByText('IMG_2.heic');
      expect(kept.closest('li')?.querySelector('img')).toBeNull();
      expect(sent.filter((m) => m.name === 'save_pasted_image')).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it('looks at dropped paths first: a vanished file and a too large folder are said, a folder shows its files', async () => {
    const sent = backend(({ name, args }) => {
      if (name === 'inspect_attachments')
        return (args.paths as string[]).map((path) =>
          path.endsWith('gone.txt')
            ? { name: 'gone.txt', kind: 'file', error: 'The file no longer exists' }
            : path.endsWith('huge')
              ? { name: 'huge', kind: 'folder', error: 'A folder can have at most 5000 files; attach a smaller folder or a ZIP' }
              : path.endsWith('notes')
                ? { name: 'notes', kind: 'folder', files: 3, bytes: 2048, skipped: 1 }
                : { name: 'a.txt', kind: 'file', bytes: 2 },
        );
      if (name === 'file_cards') return (args.paths as string[]).map((path) => ({ path, bytes: 2 }));
      return null;
    });
    render(<Composer />);
    toasts.value = [];
    const uris = ['/h/gone.txt', '/h/huge', '/h/notes', '/h/a.txt'].map((p) => `file://${p}`).join('\r\n');
    fireEvent.drop(screen.getByLabelText('Message').closest('form')!, { dataTransfer: { getData: () => uris, files: [] } });
    const folder = await screen.findByText('notes');
    expect(folder.closest('li')?.textContent).toContain('3 files');
    expect(screen.getByText('a.txt')).toBeTruthy();
    expect(screen.queryByText('gone.txt')).toBeNull();
    expect(toasts.value.map((t) => t.text)).toEqual([
      'gone.txt: The file no longer exists',
      'huge: A folder can have at most 5000 files; attach a smaller folder or a ZIP',
    ]);
    expect(sent.find((m) => m.name === 'inspect_attachments')?.args).toEqual({ paths: ['/h/gone.txt', '/h/huge', '/h/notes', '/h/a.txt'] });
  });

  it('takes local paths from a drop and skips anything else', () => {
    expect(droppedPaths('file:///home/ann/My%20Notes.txt\r\nhttps://example.com/x\nfile:///tmp/a%0Ab\n# comment')).toEqual(['/home/ann/My Notes.txt']);
  });

  it('opens or shows the files a sent message carried', async () => {
    const sent = backend(() => null);
    render(<MessageFiles files={[{ name: 'brief.pdf', path: '/ws/attachments/conversations/c1/brief.pdf' }, { name: 'nothing' }]} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open brief.pdf' }));
    fireEvent.click(screen.getByRole('button', { name: 'Show brief.pdf in its folder' }));
    await waitFor(() => expect(sent).toHaveLength(2));
    expect(sent.map((m) => [m.name, m.args])).toEqual([
      ['open_local', { path: '/ws/attachments/conversations/c1/brief.pdf' }],
      ['reveal_attachment', { path: '/ws/attachments/conversations/c1/brief.pdf' }],
    ]);
    expect(screen.queryByText('nothing')).toBeNull();
  });
});

describe('the working folder in Settings', () => {
  it('checks a cloud-drive folder first and applies it only once confirmed', async () => {
    let selected: { path: string } | null = null;
    const sent = backend(({ name, args }) => {
      if (name === 'workspace_call' && args.action === 'cloudFolders') return [{ name: 'Dropbox', path: '/home/ann/Dropbox' }];
      if (name !== 'workspace_folder_action') return null;
      const payload = args.payload as Record<string, unknown>;
      if (args.action === 'status') return { selected, available: selected !== null };
      if (args.action === 'preview') return { path: payload.path, exists: true, digest: 'd1', notice: 'Only the common working-files location changes.' };
      if (args.action === 'apply') {
        if (payload.confirmed !== true) throw new Error('Review and confirm the folder preview first');
        selected = { path: String(payload.path) };
        return selected;
      }
      return true;
    });
    render(<WorkingFolderSettings />);
    await screen.findByText('No working folder is chosen yet.');
    fireEvent.click(await screen.findByRole('button', { name: 'Use Dropbox as the working folder' }));
    await screen.findByText('Only the common working-files location changes.');
    const apply = screen.getByRole('button', { name: 'Use this folder' }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('I have read this and want to use the folder'));
    fireEvent.click(apply);
    await screen.findByText('The working folder is now /home/ann/Dropbox.');
    await screen.findByText('Current folder: /home/ann/Dropbox');
    expect(sent.filter((m) => m.args.action === 'apply').map((m) => m.args.payload)).toEqual([{ path: '/home/ann/Dropbox', digest: 'd1', confirmed: true }]);
  });
});
