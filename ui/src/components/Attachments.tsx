import { useState } from 'preact/hooks';
import { FileText, FolderOpen, Paperclip, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { ft } from '../locales/files';
import { has } from '../lib/capabilities';
import { notifyError } from './Toasts';
import '../styles/files.css';
import { formatBytes } from '../lib/format';
import { blobBase64 } from '../lib/base64';

// Files about to be sent with a message: chosen in the native dialog,
// pasted or dropped pictures (stored by the backend first), cards with
// their sizes and picture previews. An SVG is only ever shown as an image
// of the backend's cleaned copy, never placed in the page as markup.
export interface PendingFile {
  path: string;
  name: string;
  bytes: number | null;
  preview: string | null;
  // A folder: the number of files it would send.
  files?: number;
}

// What the backend found at a path before anything is copied.
export interface AttachmentSummary {
  name: string;
  kind: 'file' | 'folder';
  bytes?: number;
  files?: number;
  skipped?: number;
  error?: string;
}

// The paths that can be attached as they are, and the problems of the
// others in words (a vanished file, a folder that is too large).
export async function inspectPaths(paths: string[]): Promise<{ ok: { path: string; summary: AttachmentSummary | null }[]; problems: string[] }> {
  let summaries: AttachmentSummary[] = [];
  try {
    const answer = await invoke<AttachmentSummary[]>('inspect_attachments', { paths });
    if (Array.isArray(answer)) summaries = answer;
  } catch {
    // Not looked at: the files are still sent, and the copy reports its own problems.
  }
  const ok: { path: string; summary: AttachmentSummary | null }[] = [];
  const problems: string[] = [];
  paths.forEach((path, i) => {
    const summary = summaries[i] ?? null;
    if (summary?.error) problems.push(`${summary.name}: ${summary.error}`);
    else ok.push({ path, summary });
  });
  return { ok, problems };
}

const pictures = /\.(png|jpe?g|gif|webp|avif|heic|heif)$/i;
const pastable = new Set(['image/png', 'image/jpeg', 'image/webp', 'image/gif']);

export function baseName(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] || path;
}

async function describe(path: string): Promise<PendingFile> {
  const file: PendingFile = { path, name: baseName(path), bytes: null, preview: null };
  try {
    const cards = await invoke<{ path: string; bytes: number }[]>('file_cards', { paths: [path] });
    file.bytes = cards[0]?.bytes ?? null;
    if (/\.svg$/i.test(path)) {
      const svg = await invoke<string | null>('svg_preview', { path });
      if (svg) file.preview = `data:image/svg+xml;base64,${svg}`;
    } else if (pictures.test(path)) {
      const jpeg = await invoke<string | null>('image_preview', { path });
      if (jpeg) file.preview = `data:image/jpeg;base64,${jpeg}`;
      else if (has('save_pasted_image')) await convertHere(file);
    }
  } catch {
    // A card that cannot be read still shows its name.
  }
  return file;
}

const pictureTypes: Record<string, string> = {
  avif: 'image/avif',
  heic: 'image/heic',
  heif: 'image/heif',
  webp: 'image/webp',
  gif: 'image/gif',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
};

// A picture the backend cannot decode may still decode in the page: it is
// then attached as a JPEG (the agent gets a picture it can read) under its
// own name. One that decodes nowhere stays attached as it is.
async function convertHere(file: PendingFile): Promise<void> {
  let raw: string | null;
  try {
    raw = await invoke<string | null>('image_to_convert', { path: file.path });
  } catch (error) {
    notifyError(error);  // gone, unreadable or too large: the user should know
    return;
  }
  if (!raw) return;
  const extension = file.path.slice(file.path.lastIndexOf('.') + 1).toLowerCase();
  const jpeg = await jpegInPage(raw, pictureTypes[extension] ?? 'application/octet-stream');
  if (!jpeg) return;
  file.path = await invoke<string>('save_pasted_image', { mediaType: 'image/jpeg', data: jpeg });
  file.preview = `data:image/jpeg;base64,${jpeg}`;
  const cards = await invoke<{ path: string; bytes: number }[]>('file_cards', { paths: [file.path] });
  file.bytes = cards[0]?.bytes ?? file.bytes;
}

// The picture drawn at most 2000 pixels on its longer side, as JPEG Base64.
export async function jpegInPage(base64: string, type: string): Promise<string | null> {
  if (typeof createImageBitmap !== 'function') return null;
  try {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type }));
    const scale = Math.min(1, 2000 / Math.max(bitmap.width, bitmap.height, 1));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    const context = canvas.getContext('2d');
    if (!context) return null;
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
    return blob ? await blobBase64(blob) : null;
  } catch {
    return null;
  }
}


// file:// addresses of a drop, as local paths.
export function droppedPaths(uriList: string): string[] {
  return uriList
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.startsWith('file:///'))
    .map((line) => {
      try {
        return decodeURIComponent(line.slice('file://'.length));
      } catch {
        return '';
      }
    })
    .filter((path) => path.startsWith('/') && !path.includes('\n'));
}

export function usePendingFiles() {
  const [files, setFiles] = useState<PendingFile[]>([]);
  const addPaths = async (paths: string[]) => {
    const fresh = paths.filter((p) => p && !files.some((f) => f.path === p));
    if (!fresh.length) return;
    const { ok, problems } = await inspectPaths(fresh);
    for (const problem of problems) notifyError(problem);
    const described = await Promise.all(
      ok.map(({ path, summary }) =>
        summary?.kind === 'folder'
          ? Promise.resolve<PendingFile>({ path, name: summary.name, bytes: summary.bytes ?? null, preview: null, files: summary.files ?? 0 })
          : describe(path),
      ),
    );
    setFiles((current) => [...current, ...described.filter((d) => !current.some((c) => c.path === d.path))]);
  };
  const addPictures = async (blobs: Blob[]) => {
    const saved: string[] = [];
    for (const blob of blobs) {
      if (!pastable.has(blob.type)) continue;
      try {
        saved.push(await invoke<string>('save_pasted_image', { mediaType: blob.type, data: await blobBase64(blob) }));
      } catch (error) {
        notifyError(error);
      }
    }
    await addPaths(saved);
  };
  const choose = async () => {
    try {
      const chosen = await invoke<string | null>('choose_file', { purpose: 'attachment' });
      if (chosen) await addPaths([chosen]);
    } catch (error) {
      notifyError(error);
    }
  };
  const onPaste = (event: ClipboardEvent) => {
    const blobs = Array.from(event.clipboardData?.items ?? [])
      .filter((item) => item.kind === 'file' && pastable.has(item.type))
      .map((item) => item.getAsFile())
      .filter((blob): blob is File => blob !== null);
    if (!blobs.length || !has('save_pasted_image')) return;
    event.preventDefault();
    void addPictures(blobs);
  };
  const onDrop = (event: DragEvent) => {
    const data = event.dataTransfer;
    if (!data) return;
    event.preventDefault();
    const paths = droppedPaths(data.getData('text/uri-list'));
    if (paths.length) {
      void addPaths(paths);
      return;
    }
    void addPictures(Array.from(data.files));
  };
  const remove = (path: string) => setFiles((current) => current.filter((f) => f.path !== path));
  const clear = () => setFiles([]);
  return { files, choose, onPaste, onDrop, remove, clear, addPaths };
}

export function AttachButton(props: { onClick: () => void; disabled?: boolean; why?: string }) {
  return (
    <button
      type="button"
      class="icon-button small"
      aria-label={ft('attachFiles')}
      title={props.why ?? ft('attachFiles')}
      aria-describedby={props.why ? 'attach-why' : undefined}
      data-action="attach"
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Paperclip size={16} aria-hidden="true" />
    </button>
  );
}

export function PendingChips(props: { files: PendingFile[]; onRemove: (path: string) => void }) {
  if (!props.files.length) return null;
  return (
    <ul class="file-chips pending" aria-label={ft('attachList')} data-testid="pending-files">
      {props.files.map((file) => (
        <li key={file.path} class="file-chip" data-file={file.name}>
          {file.preview ? <img class="file-thumb" src={file.preview} alt="" /> : <FileText size={16} aria-hidden="true" />}
          <span class="file-chip-name" title={file.path}>
            {file.name.startsWith('pasted-') ? ft('attachPasted') : file.name}
          </span>
          {file.bytes !== null ? <span class="secondary file-chip-size">{formatBytes(file.bytes)}</span> : null}
          {typeof file.files === 'number' ? <span class="secondary file-chip-size">{ft('attachFolderFiles', { count: file.files })}</span> : null}
          {file.name.startsWith('pasted-') ? null : (
            <button type="button" class="icon-button small" aria-label={ft('filesReveal', { name: file.name })} title={ft('fileReveal')} data-action="attach-reveal" onClick={() => invoke('reveal_file', { path: file.path }).catch(notifyError)}>
              <FolderOpen size={14} aria-hidden="true" />
            </button>
          )}
          <button type="button" class="icon-button small" aria-label={ft('attachRemove', { name: file.name })} data-action="attach-remove" onClick={() => props.onRemove(file.path)}>
            <X size={14} aria-hidden="true" />
          </button>
        </li>
      ))}
    </ul>
  );
}

// The files a sent message carried: each opens with its application or
// shows in its folder.
export function MessageFiles(props: { files: { name?: string; path?: string }[] }) {
  const files = props.files.filter((f): f is { name?: string; path: string } => typeof f.path === 'string' && f.path !== '');
  if (!files.length) return null;
  return (
    <ul class="file-chips sent" aria-label={ft('attachList')}>
      {files.map((file) => {
        const name = file.name || baseName(file.path);
        return (
          <li key={file.path} class="file-chip" data-file={name}>
            <FileText size={16} aria-hidden="true" />
            <button type="button" class="link-button file-chip-name" aria-label={ft('filesOpen', { name })} data-action="message-file-open" onClick={() => invoke('open_local', { path: file.path }).catch(notifyError)}>
              {name}
            </button>
            <button type="button" class="button small" aria-label={ft('filesReveal', { name })} data-action="message-file-reveal" onClick={() => invoke('reveal_attachment', { path: file.path }).catch(notifyError)}>
              {ft('fileReveal')}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
