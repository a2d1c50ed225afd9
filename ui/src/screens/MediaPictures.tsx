import { useEffect, useState } from 'preact/hooks';
import { Columns2, Eraser, Eye, Plus, X } from 'lucide-preact';
import { pxt, type PictureTextKey } from '../locales/media_pictures';
import { Dialog } from '../components/Dialog';
import { ErrorLine, Field } from '../components/bits';
import { notify } from '../components/Toasts';
import { useBusyRun } from '../lib/busy';
import { mediaAction, Thumb, type MediaAsset } from './Media';

// The Media screen's picture work: the project's brand kit, cleaning a
// product photo with its before and after, the post preview with what an
// app covers shaded, and the pictures a job made.

export type PictureAsset = MediaAsset & { cleanedFrom?: string | null };

interface BrandKit {
  colors?: string[];
  font?: string;
  language?: string;
  tone?: string;
  hashtags?: string[];
  logoAsset?: string;
  logoPosition?: string;
}

const positions: [string, PictureTextKey][] = [
  ['top-left', 'positionTopLeft'],
  ['top-right', 'positionTopRight'],
  ['bottom-left', 'positionBottomLeft'],
  ['bottom-right', 'positionBottomRight'],
  ['center', 'positionCenter'],
];
const placements: [string, PictureTextKey][] = [
  ['story', 'placementStory'],
  ['reel', 'placementReel'],
  ['grid', 'placementGrid'],
  ['feed', 'placementFeed'],
];

// A select of fixed choices with their texts.
function Choices(props: { id: string; value: string; choices: [string, PictureTextKey][]; onChange: (value: string) => void }) {
  return (
    <select id={props.id} value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)}>
      {props.choices.map(([value, key]) => (
        <option key={value} value={value}>
          {pxt(key)}
        </option>
      ))}
    </select>
  );
}

function nameOf(asset: { id: string; name?: string | null }): string {
  return asset.name || asset.id;
}

export function BrandKitEditor(props: { projectId: string; assets: MediaAsset[] }) {
  const { busy, error, run } = useBusyRun();
  const [kit, setKit] = useState<BrandKit>({});
  const [hashtags, setHashtags] = useState('');
  useEffect(() => {
    let live = true;
    mediaAction<BrandKit | null>('brand', { projectId: props.projectId })
      .then((saved) => {
        if (!live) return;
        setKit(saved ?? {});
        setHashtags((saved?.hashtags ?? []).join(' '));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [props.projectId]);
  const pictures = props.assets.filter((a) => a.type === 'image');
  const colours = kit.colors ?? [];
  const setColour = (index: number, value: string) =>
    setKit({ ...kit, colors: colours.map((c, i) => (i === index ? value : c)) });
  const save = (event: Event) => {
    event.preventDefault();
    const tags = hashtags.split(/[\s,]+/).filter(Boolean).slice(0, 15);
    const brand: BrandKit = { ...kit, hashtags: tags };
    if (!brand.logoAsset) delete brand.logoAsset;
    void run(async () => {
      const saved = await mediaAction<BrandKit>('setBrand', { projectId: props.projectId, brand });
      setKit(saved);
      notify(pxt('brandSaved'));
    });
  };
  return (
    <section class="media-brand" aria-labelledby="media-brand-title" data-testid="media-brand">
      <h2 id="media-brand-title">{pxt('brandTitle')}</h2>
      <p class="secondary">{pxt('brandIntro')}</p>
      <form class="media-brand-form" onSubmit={save}>
        <fieldset class="media-brand-colours">
          <legend>{pxt('brandColours')}</legend>
          {colours.map((colour, index) => (
            <span class="media-brand-colour" key={index}>
              <input
                type="color"
                value={colour}
                aria-label={pxt('brandColour', { number: index + 1 })}
                onInput={(e) => setColour(index, e.currentTarget.value)}
              />
              <button
                type="button"
                class="icon-button"
                aria-label={pxt('brandRemoveColour', { colour })}
                onClick={() => setKit({ ...kit, colors: colours.filter((_, i) => i !== index) })}
              >
                <X size={14} aria-hidden="true" />
              </button>
            </span>
          ))}
          {colours.length < 6 ? (
            <button type="button" class="button small" data-action="media-brand-add-colour" onClick={() => setKit({ ...kit, colors: [...colours, '#2a6be0'] })}>
              <Plus size={14} aria-hidden="true" />
              {pxt('brandAddColour')}
            </button>
          ) : null}
        </fieldset>
        <Field id="media-brand-font" label={pxt('brandFont')}>
          <input id="media-brand-font" type="text" maxLength={60} value={kit.font ?? ''} onInput={(e) => setKit({ ...kit, font: e.currentTarget.value })} />
        </Field>
        <Field id="media-brand-language" label={pxt('brandLanguage')}>
          <input id="media-brand-language" type="text" maxLength={40} value={kit.language ?? ''} onInput={(e) => setKit({ ...kit, language: e.currentTarget.value })} />
        </Field>
        <Field id="media-brand-tone" label={pxt('brandTone')}>
          <textarea id="media-brand-tone" rows={2} maxLength={300} value={kit.tone ?? ''} onInput={(e) => setKit({ ...kit, tone: e.currentTarget.value })} />
        </Field>
        <Field id="media-brand-hashtags" label={pxt('brandHashtags')} hint={pxt('brandHashtagsHint')}>
          <input id="media-brand-hashtags" type="text" value={hashtags} aria-describedby="media-brand-hashtags-hint" onInput={(e) => setHashtags(e.currentTarget.value)} />
        </Field>
        <Field id="media-brand-logo" label={pxt('brandLogo')}>
          <select id="media-brand-logo" value={kit.logoAsset ?? ''} onChange={(e) => setKit({ ...kit, logoAsset: e.currentTarget.value || undefined })}>
            <option value="">{pxt('brandNoLogo')}</option>
            {pictures.map((asset) => (
              <option key={asset.id} value={asset.id}>
                {nameOf(asset)}
              </option>
            ))}
          </select>
        </Field>
        <Field id="media-brand-position" label={pxt('brandLogoPosition')}>
          <Choices id="media-brand-position" value={kit.logoPosition ?? 'bottom-right'} choices={positions} onChange={(logoPosition) => setKit({ ...kit, logoPosition })} />
        </Field>
        <ErrorLine text={error} />
        <button type="submit" class="button primary small" data-action="media-brand-save" disabled={busy}>
          {pxt('brandSave')}
        </button>
      </form>
    </section>
  );
}

function BeforeAfter(props: { before: MediaAsset; after: MediaAsset; share?: number; onClose: () => void }) {
  return (
    <Dialog title={pxt('cleanTitle')} onClose={props.onClose} wide footer={
      <button type="button" class="button" onClick={props.onClose}>
        {pxt('cleanClose')}
      </button>
    }>
      <div class="media-compare" data-testid="media-compare">
        <figure>
          <Thumb asset={props.before} />
          <figcaption>{pxt('cleanBefore')}</figcaption>
        </figure>
        <figure>
          <Thumb asset={props.after} />
          <figcaption>{pxt('cleanAfter')}</figcaption>
        </figure>
      </div>
      {props.share !== undefined ? <p class="secondary">{pxt('cleanShare', { share: props.share })}</p> : null}
    </Dialog>
  );
}

function PostPreview(props: { asset: MediaAsset; onClose: () => void }) {
  const [placement, setPlacement] = useState('story');
  const [src, setSrc] = useState<string | null>(null);
  const { error, run } = useBusyRun();
  useEffect(() => {
    setSrc(null);
    void run(async () => setSrc(await mediaAction<string>('preview', { id: props.asset.id, placement })));
  }, [props.asset.id, placement]);
  const placementName = pxt(placements.find(([value]) => value === placement)?.[1] ?? 'placementStory');
  return (
    <Dialog title={pxt('previewTitle', { name: nameOf(props.asset) })} onClose={props.onClose} wide>
      <Field id="media-preview-placement" label={pxt('previewPlacement')}>
        <Choices id="media-preview-placement" value={placement} choices={placements} onChange={setPlacement} />
      </Field>
      <ErrorLine text={error} />
      {src ? <img class="media-preview" data-testid="media-preview" src={src} alt={pxt('previewAlt', { name: nameOf(props.asset), placement: placementName })} /> : null}
      <p class="hint">{pxt('previewLegend')}</p>
    </Dialog>
  );
}

// The picture buttons of one library card: clean, preview, and before and
// after for a cleaned copy.
export function PictureCardActions(props: { asset: PictureAsset; assets: PictureAsset[]; onMade: () => Promise<void> }) {
  const { busy, error, run } = useBusyRun();
  const [compare, setCompare] = useState<{ before: MediaAsset; after: MediaAsset; share?: number } | null>(null);
  const [previewing, setPreviewing] = useState(false);
  if (props.asset.type !== 'image') return null;
  const name = nameOf(props.asset);
  const source = props.asset.cleanedFrom ? props.assets.find((a) => a.id === props.asset.cleanedFrom) : undefined;
  const clean = () =>
    run(async () => {
      const made = await mediaAction<{ asset: MediaAsset; info: { backgroundShare: number } }>('cleanPhoto', { id: props.asset.id });
      setCompare({ before: props.asset, after: made.asset, share: made.info.backgroundShare });
      await props.onMade();
    });
  return (
    <>
      <button type="button" class="icon-button" title={pxt('cleanPhoto')} aria-label={`${pxt('cleanPhoto')} ${name}`} data-action="media-clean" disabled={busy} onClick={() => void clean()}>
        <Eraser size={16} aria-hidden="true" />
      </button>
      <button type="button" class="icon-button" title={pxt('previewPost')} aria-label={`${pxt('previewPost')} ${name}`} data-action="media-preview" onClick={() => setPreviewing(true)}>
        <Eye size={16} aria-hidden="true" />
      </button>
      {source ? (
        <button type="button" class="icon-button" title={pxt('compare')} aria-label={`${pxt('compare')} ${name}`} data-action="media-compare" onClick={() => setCompare({ before: source, after: props.asset })}>
          <Columns2 size={16} aria-hidden="true" />
        </button>
      ) : null}
      {error ? <span class="error-line media-card-error">{error}</span> : null}
      {compare ? <BeforeAfter {...compare} onClose={() => setCompare(null)} /> : null}
      {previewing ? <PostPreview asset={props.asset} onClose={() => setPreviewing(false)} /> : null}
    </>
  );
}

// The pictures a finished job made.
export function JobOutputs(props: { outputs?: MediaAsset[] }) {
  const outputs = props.outputs ?? [];
  if (!outputs.length) return null;
  return (
    <ul class="media-job-outputs" aria-label={pxt('jobResults')}>
      {outputs.map((output) => (
        <li key={output.id} title={nameOf(output)}>
          <Thumb asset={output} />
        </li>
      ))}
    </ul>
  );
}

const modes: [string, PictureTextKey][] = [
  ['pictures', 'modePictures'],
  ['collage', 'modeCollage'],
  ['carousel', 'modeCarousel'],
];
const formats: [string, PictureTextKey][] = [
  ['portrait', 'formatPortrait'],
  ['square', 'formatSquare'],
  ['feed', 'formatFeed'],
  ['landscape', 'formatLandscape'],
];
const layouts: [string, PictureTextKey][] = [
  ['grid', 'layoutGrid'],
  ['hero', 'layoutHero'],
  ['row', 'layoutRow'],
  ['column', 'layoutColumn'],
  ['before-after', 'layoutBeforeAfter'],
];

// A window job over the selected pictures: one picture each, a collage or a carousel.
export function MakePictures(props: { projectId: string; selected: MediaAsset[]; onStarted: () => Promise<void> }) {
  const { busy, error, run } = useBusyRun();
  const [mode, setMode] = useState('pictures');
  const [chosen, setChosen] = useState<string[]>(['feed']);
  const [layout, setLayout] = useState('grid');
  const [slices, setSlices] = useState(3);
  const [logo, setLogo] = useState(false);
  const pictures = props.selected.filter((a) => a.type === 'image');
  const per = mode === 'pictures' ? pictures.length : mode === 'carousel' ? slices : 1;
  const count = per * chosen.length;
  const fits =
    chosen.length >= 1 &&
    chosen.length <= 3 &&
    (mode === 'pictures' ? pictures.length >= 1 && pictures.length <= 12 : mode === 'collage' ? pictures.length >= 2 && pictures.length <= 9 : pictures.length === 1);
  const toggleFormat = (format: string) =>
    setChosen((current) => (current.includes(format) ? current.filter((f) => f !== format) : [...current, format]));
  const start = (event: Event) => {
    event.preventDefault();
    const options: Record<string, unknown> = {};
    if (mode === 'collage') options.collage = { layout };
    if (mode === 'carousel') options.carousel = { slices };
    if (logo) options.logo = true;
    void run(async () => {
      await mediaAction('start', { projectId: props.projectId, sources: pictures.map((a) => a.id), formats: formats.map(([f]) => f).filter((f) => chosen.includes(f)), options });
      notify(pxt('makeStarted'));
      await props.onStarted();
    });
  };
  return (
    <section class="media-make" aria-labelledby="media-make-title" data-testid="media-make">
      <h2 id="media-make-title">{pxt('makeTitle')}</h2>
      <p class="secondary">{pxt('makeHint')}</p>
      <form class="media-brand-form" onSubmit={start}>
        <Field id="media-make-mode" label={pxt('makeMode')}>
          <Choices id="media-make-mode" value={mode} choices={modes} onChange={setMode} />
        </Field>
        {mode === 'collage' ? (
          <Field id="media-make-layout" label={pxt('makeLayout')}>
            <Choices id="media-make-layout" value={layout} choices={layouts} onChange={setLayout} />
          </Field>
        ) : null}
        {mode === 'carousel' ? (
          <Field id="media-make-slices" label={pxt('makeSlices')}>
            <input id="media-make-slices" type="number" min={2} max={10} value={slices} onInput={(e) => setSlices(Math.min(10, Math.max(2, Number(e.currentTarget.value) || 2)))} />
          </Field>
        ) : null}
        <fieldset class="media-brand-colours">
          <legend>{pxt('makeFormats')}</legend>
          {formats.map(([format, key]) => (
            <label key={format} class="media-switch">
              <input type="checkbox" checked={chosen.includes(format)} onChange={() => toggleFormat(format)} />
              {pxt(key)}
            </label>
          ))}
        </fieldset>
        <label class="media-switch">
          <input type="checkbox" checked={logo} onChange={(e) => setLogo(e.currentTarget.checked)} />
          {pxt('makeLogo')}
        </label>
        <ErrorLine text={error} />
        <button type="submit" class="button primary small" data-action="media-make" disabled={busy || !fits}>
          {pxt('makeStart', { count })}
        </button>
      </form>
    </section>
  );
}
