import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { Film, Play, X } from 'lucide-preact';
import { vt, type VideoTextKey } from '../locales/media_video';
import { mt } from '../locales/media';
import { ErrorLine } from '../components/bits';
import { notify } from '../components/Toasts';
import { messageOf } from '../lib/format';
import { useAdmittedVideo } from '../lib/admittedVideo';
import { mediaAction, type MediaAsset } from './Media';

// The Media screen's video work: the form of a video job (or a cover) over
// the selected library copies, the player of a finished video and the line
// that says which engine makes them.

const formats: { id: string; key: VideoTextKey }[] = [
  { id: 'portrait', key: 'videoPortrait' },
  { id: 'square', key: 'videoSquare' },
  { id: 'feed', key: 'videoFeed' },
  { id: 'landscape', key: 'videoLandscape' },
];
const transitions = ['fade', 'fadeblack', 'dissolve', 'wipeleft', 'wiperight', 'slideleft', 'slideright', 'circleopen', 'smoothleft', 'smoothright', 'zoomin'];
const zooms: { id: string; key: VideoTextKey }[] = [
  { id: 'none', key: 'videoZoomNone' },
  { id: 'in', key: 'videoZoomIn' },
  { id: 'out', key: 'videoZoomOut' },
  { id: 'pan-left', key: 'videoZoomPanLeft' },
  { id: 'pan-right', key: 'videoZoomPanRight' },
];

export interface VideoForm {
  kind: 'video' | 'cover';
  formats: string[];
  start: string;
  duration: string;
  coverTime: string;
  fit: 'fill' | 'blur';
  transition: string;
  transitionSeconds: string;
  zoom: string;
  photoSeconds: string;
  clipSeconds: string;
  trimSilence: boolean;
  captions: boolean;
  title: string;
}

export const emptyVideoForm: VideoForm = {
  kind: 'video',
  formats: ['portrait'],
  start: '0',
  duration: '15',
  coverTime: '',
  fit: 'fill',
  transition: '',
  transitionSeconds: '0.5',
  zoom: 'none',
  photoSeconds: '3',
  clipSeconds: '6',
  trimSilence: false,
  captions: false,
  title: '',
};

const number = (text: string) => (text.trim() === '' ? undefined : Number(text));

// The job's options as the engine reads them; empty fields are left out.
export function videoJobOptions(form: VideoForm, sources: MediaAsset[]): Record<string, unknown> {
  const options: Record<string, unknown> = { fit: form.fit };
  if (form.title.trim()) options.caption = form.title.trim();
  if (form.kind === 'cover') {
    const time = number(form.coverTime);
    options.cover = time === undefined ? {} : { time };
    return options;
  }
  const start = number(form.start);
  const duration = number(form.duration);
  if (start !== undefined) options.start = start;
  if (duration !== undefined) options.duration = duration;
  if (sources.length > 1 || sources.every((s) => s.type === 'image')) options.slideshow = true;
  if (form.transition) options.transition = { type: form.transition, duration: number(form.transitionSeconds) ?? 0.5 };
  if (form.zoom !== 'none') options.zoom = form.zoom;
  const photo = number(form.photoSeconds);
  const clip = number(form.clipSeconds);
  if (photo !== undefined) options.photoSeconds = photo;
  if (clip !== undefined) options.clipSeconds = clip;
  if (form.trimSilence) options.trimSilence = true;
  if (form.captions) options.autoCaptions = true;
  return options;
}

export function VideoJobForm({
  projectId,
  sources,
  busy,
  form,
  setForm,
  onStarted,
}: {
  projectId: string;
  sources: MediaAsset[];
  busy: boolean;
  form: VideoForm;
  setForm: (form: VideoForm) => void;
  onStarted: () => Promise<void>;
}) {
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const set = (part: Partial<VideoForm>) => setForm({ ...form, ...part });
  const ready = sources.length >= 1 && sources.length <= 12 && form.formats.length >= 1 && !busy && !starting;
  const toggleFormat = (id: string, on: boolean) =>
    set({ formats: on ? [...form.formats, id].slice(-3) : form.formats.filter((f) => f !== id) });
  const submit = async (event: Event) => {
    event.preventDefault();
    if (!ready) return;
    setStarting(true);
    setError(null);
    try {
      await mediaAction('start', { projectId, sources: sources.map((s) => s.id), formats: form.formats, options: videoJobOptions(form, sources) });
      notify(vt('videoStarted'));
      await onStarted();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setStarting(false);
    }
  };
  const field = (key: VideoTextKey, value: string, onInput: (v: string) => void, option: string, step = '1') => (
    <label>
      <span>{vt(key)}</span>
      <input type="number" min="0" step={step} value={value} data-video-option={option} onInput={(e) => onInput(e.currentTarget.value)} />
    </label>
  );
  return (
    <section class="media-video" aria-labelledby="media-video-title" data-testid="media-video-form">
      <h2 id="media-video-title">
        <Film size={18} aria-hidden="true" /> {vt('videoMake')}
      </h2>
      <p class="secondary">{vt('videoIntro')}</p>
      <form onSubmit={(e) => void submit(e)}>
        <p class={sources.length ? 'secondary' : 'hint'} data-testid="media-video-sources">
          {sources.length ? vt('videoChosen', { count: sources.length }) : vt('videoChooseSources')}
        </p>
        <fieldset>
          <legend>{vt('videoKind')}</legend>
          {(['video', 'cover'] as const).map((kind) => (
            <label class="check" key={kind}>
              <input type="radio" name="media-video-kind" checked={form.kind === kind} data-video-kind={kind} onChange={() => set({ kind })} />
              <span>{vt(kind === 'video' ? 'videoKindVideo' : 'videoKindCover')}</span>
            </label>
          ))}
        </fieldset>
        <fieldset>
          <legend>{vt('videoFormats')}</legend>
          <p class="hint">{vt('videoFormatsHint')}</p>
          {formats.map((f) => (
            <label class="check" key={f.id}>
              <input type="checkbox" checked={form.formats.includes(f.id)} data-video-format={f.id} onChange={(e) => toggleFormat(f.id, e.currentTarget.checked)} />
              <span>{vt(f.key)}</span>
            </label>
          ))}
        </fieldset>
        <div class="media-video-fields">
          <label>
            <span>{vt('videoFit')}</span>
            <select value={form.fit} data-video-option="fit" onChange={(e) => set({ fit: e.currentTarget.value as VideoForm['fit'] })}>
              <option value="fill">{vt('videoFitFill')}</option>
              <option value="blur">{vt('videoFitBlur')}</option>
            </select>
          </label>
          <label>
            <span>{vt('videoTitle')}</span>
            <input type="text" maxLength={160} value={form.title} data-video-option="title" onInput={(e) => set({ title: e.currentTarget.value })} />
          </label>
          {form.kind === 'cover' ? (
            field('videoCoverTime', form.coverTime, (coverTime) => set({ coverTime }), 'cover-time', '0.1')
          ) : (
            <>
              {field('videoStart', form.start, (start) => set({ start }), 'start', '0.1')}
              {field('videoDuration', form.duration, (duration) => set({ duration }), 'duration')}
              <label>
                <span>{vt('videoTransition')}</span>
                <select value={form.transition} data-video-option="transition" onChange={(e) => set({ transition: e.currentTarget.value })}>
                  <option value="">{vt('videoTransitionNone')}</option>
                  {transitions.map((name) => (
                    <option key={name} value={name}>
                      {name}
                    </option>
                  ))}
                </select>
              </label>
              {form.transition ? field('videoTransitionSeconds', form.transitionSeconds, (transitionSeconds) => set({ transitionSeconds }), 'transition-seconds', '0.1') : null}
              <label>
                <span>{vt('videoZoom')}</span>
                <select value={form.zoom} data-video-option="zoom" onChange={(e) => set({ zoom: e.currentTarget.value })}>
                  {zooms.map((z) => (
                    <option key={z.id} value={z.id}>
                      {vt(z.key)}
                    </option>
                  ))}
                </select>
              </label>
              {field('videoPhotoSeconds', form.photoSeconds, (photoSeconds) => set({ photoSeconds }), 'photo-seconds', '0.5')}
              {field('videoClipSeconds', form.clipSeconds, (clipSeconds) => set({ clipSeconds }), 'clip-seconds', '0.5')}
            </>
          )}
        </div>
        {form.kind === 'video' ? (
          <>
            <label class="check">
              <input type="checkbox" checked={form.trimSilence} data-video-option="trim-silence" onChange={(e) => set({ trimSilence: e.currentTarget.checked })} />
              <span>{vt('videoTrimSilence')}</span>
            </label>
            <label class="check">
              <input type="checkbox" checked={form.captions} data-video-option="captions" onChange={(e) => set({ captions: e.currentTarget.checked })} />
              <span>{vt('videoCaptions')}</span>
            </label>
          </>
        ) : null}
        <ErrorLine text={error} />
        <button type="submit" class="button primary small" data-action="media-video-start" disabled={!ready}>
          {vt('videoStartJob')}
        </button>
      </form>
    </section>
  );
}

export function VideoPlayButton({ asset, onPlay }: { asset: MediaAsset; onPlay: (asset: MediaAsset, from: HTMLElement) => void }) {
  const name = asset.name || asset.id;
  return (
    <button type="button" class="icon-button" title={vt('videoPlay', { name })} aria-label={vt('videoPlay', { name })} data-action="media-play" onClick={(e) => onPlay(asset, e.currentTarget as HTMLElement)}>
      <Play size={16} aria-hidden="true" />
    </button>
  );
}

// The finished video, read from the library when the user asks to play it.
export function VideoPlayer({ asset, onClose }: { asset: MediaAsset; onClose: () => void }) {
  const [path, setPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A video over the window's size cap, or one whose codec the media back
  // end lacks, goes to the user's own player.
  useEffect(() => {
    let live = true;
    setPath(null);
    setError(null);
    mediaAction<string>('play', { id: asset.id })
      .then((found) => live && setPath(found))
      .catch((e) => live && setError(messageOf(e)));
    return () => {
      live = false;
    };
  }, [asset.id]);
  return (
    <section class="media-player" aria-label={asset.name || asset.id} data-testid="media-player" onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <header class="media-player-head">
        <h2>{asset.name || asset.id}</h2>
        <button type="button" class="icon-button" aria-label={vt('videoClosePlayer')} data-action="media-player-close" onClick={onClose} ref={(el) => el?.focus()}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <ErrorLine text={error} />
      {path ? <AdmittedVideo path={path} class="media-video-player" onOpenError={setError} /> : error ? null : <p class="secondary">{vt('videoLoading')}</p>}
    </section>
  );
}

// An admitted video file in a player; one the window cannot play (over its
// size cap, or a codec the media back end lacks) goes to the user's own player.
export function AdmittedVideo(props: { path: string; class: string; label?: string; onOpenError: (message: string) => void }) {
  const video = useAdmittedVideo(props.path);
  if (video.failed)
    return (
      <>
        <p class="secondary" data-testid="media-player-unplayable">{vt('videoCannotPlayHere')}</p>
        <button type="button" class="button small" data-action="media-open-external" onClick={() => invoke('open_local', { path: props.path }).catch((e) => props.onOpenError(messageOf(e)))}>
          {vt('videoOpenExternal')}
        </button>
      </>
    );
  if (!video.url) return <p class="secondary">{vt('videoLoading')}</p>;
  return <video class={props.class} controls src={video.url} aria-label={props.label} onError={video.fail} />;
}

export interface EngineReport {
  message?: string;
  downloadMessage?: string;
  engine?: { origin: string; path: string; version: string } | null;
  host: { running: boolean; problem: string };
}

export function EngineLine({ engine }: { engine: EngineReport }) {
  const inUse = engine.engine;
  return (
    <p class="secondary media-engine" data-testid="media-engine">
      {mt('mediaEngine')}:{' '}
      {inUse
        ? `${vt('videoEngineInUse', { path: inUse.path, version: inUse.version })} · ${vt(inUse.origin === 'installed' ? 'videoEngineInstalled' : 'videoEngineSystem')}`
        : engine.message}
    </p>
  );
}
