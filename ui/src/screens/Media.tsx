import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Download, Film, Image, Pencil, Plus, ScanSearch, Trash2, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { mt, type MediaTextKey } from '../locales/media';
import { ErrorLine } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { droppedPaths } from '../components/Attachments';
import { notify } from '../components/Toasts';
import { useBusyRun } from '../lib/busy';
import { formatBytes, messageOf } from '../lib/format';
import { go } from '../lib/nav';
import { workspaceData } from '../lib/workspace';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import '../styles/media.css';
import { Newsletters, PostingRhythm } from './MediaMarketing';
import { blobBase64 } from '../lib/base64';
import { BrandKitEditor, JobOutputs, MakePictures, PictureCardActions } from './MediaPictures';
import { EngineLine, VideoJobForm, VideoPlayButton, VideoPlayer, emptyVideoForm, type EngineReport, type VideoForm } from './MediaVideo';

// The Media screen: one project's library of private copies, its media
// switch, the library audit and the project's media jobs.
export interface MediaAsset {
  id: string;
  name?: string | null;
  type: 'image' | 'video';
  bytes?: number;
  createdAt?: number;
  mediaJobId?: string | null;
  outputReady?: boolean;
  cleanedFrom?: string | null;
}
interface MediaJob {
  id: string;
  status: 'working' | 'ready' | 'failed' | 'cancelled';
  progress?: number;
  error?: string;
  outputs?: MediaAsset[];
  formats?: string[];
  createdAt?: number;
}
interface AuditMember {
  id: string;
  name: string | null;
}
interface AuditReport {
  checked: number;
  skipped: number;
  duplicateGroups: AuditMember[][];
  weak: (AuditMember & { reasons: string[] })[];
}
type EngineStatus = EngineReport;

export const mediaProject = signal<string | null>(null);

export function mediaAction<T>(action: string, payload: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>('promotion_media_action', { action, payload });
}

function projects() {
  return workspaceData.value.projects;
}

export function MediaColumn() {
  const list = projects();
  const current = list.some((p) => p.id === mediaProject.value) ? mediaProject.value : list[0]?.id;
  return (
    <>
      <header class="column-head">
        <h2>{mt('mediaProjects')}</h2>
      </header>
      <ul class="simple-list" aria-label={mt('mediaProjects')}>
        {list.map((project) => (
          <li key={project.id}>
            <button
              type="button"
              class={`list-row ${current === project.id ? 'active' : ''}`}
              aria-current={current === project.id ? 'true' : undefined}
              data-media-project={project.id}
              onClick={() => {
                mediaProject.value = project.id;
                closeListWhenNarrow();
              }}
            >
              <Image size={18} aria-hidden="true" />
              <span class="chat-row-title">{project.name || project.id}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

const reasonKeys: Record<string, MediaTextKey> = {
  'low resolution (short side under 800 px)': 'mediaReasonSmall',
  'looks blurry': 'mediaReasonBlurry',
  'very dark': 'mediaReasonDark',
  'washed out / overexposed': 'mediaReasonBright',
};
const statusKeys: Record<MediaJob['status'], MediaTextKey> = {
  working: 'mediaJobWorking',
  ready: 'mediaJobReady',
  failed: 'mediaJobFailed',
  cancelled: 'mediaJobCancelled',
};

function nameOf(asset: { id: string; name?: string | null }): string {
  return asset.name || asset.id;
}

// The picture's small preview, asked for once it is on screen.
export function Thumb({ asset }: { asset: MediaAsset }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    if (asset.type === 'image') {
      mediaAction<string | null>('thumb', { id: asset.id })
        .then((data) => live && setSrc(data))
        .catch(() => undefined);
    }
    return () => {
      live = false;
    };
  }, [asset.id]);
  if (src) return <img class="media-thumb" src={src} alt="" />;
  return (
    <span class="media-thumb placeholder" aria-hidden="true">
      {asset.type === 'video' ? <Film size={28} /> : <Image size={28} />}
    </span>
  );
}


export function MediaPane() {
  const list = projects();
  const project = list.find((p) => p.id === mediaProject.value) ?? list[0];
  const projectId = project?.id ?? '';
  const { busy, error, run } = useBusyRun();
  const [assets, setAssets] = useState<MediaAsset[] | null>(null);
  const [jobs, setJobs] = useState<MediaJob[]>([]);
  const [enabled, setEnabled] = useState(true);
  const [engine, setEngine] = useState<EngineStatus | null>(null);
  const [audit, setAudit] = useState<AuditReport | null>(null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  const [removing, setRemoving] = useState<string[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const [videoForm, setVideoForm] = useState<VideoForm>(emptyVideoForm);
  const [playing, setPlaying] = useState<MediaAsset | null>(null);
  const playedFrom = useRef<HTMLElement | null>(null);
  const returnFocus = useRef<HTMLElement | null>(null);

  const load = async () => {
    if (!projectId) return;
    try {
      const [library, jobList, policy] = await Promise.all([
        mediaAction<MediaAsset[]>('list', { projectId }),
        mediaAction<MediaJob[]>('jobs', { projectId }),
        mediaAction<{ enabled: boolean }>('policyState', { projectId }),
      ]);
      setAssets(library);
      setJobs(jobList);
      setEnabled(policy.enabled);
      setSelected((current) => new Set([...current].filter((id) => library.some((a) => a.id === id))));
      setLoadError(null);
    } catch (e) {
      setLoadError(messageOf(e));
    }
  };

  useEffect(() => {
    setAssets(null);
    setAudit(null);
    setSelected(new Set());
    void load();
    mediaAction<EngineStatus>('engine').then(setEngine).catch(() => undefined);
  }, [projectId]);

  // While a job works, its progress is read again every two seconds.
  const working = jobs.some((job) => job.status === 'working');
  useEffect(() => {
    if (!working) return;
    const timer = setInterval(() => void load(), 2000);
    return () => clearInterval(timer);
  }, [working, projectId]);

  if (!project) {
    return (
      <section class="pane media" aria-labelledby="media-title" data-testid="media-pane">
        <header class="pane-head">
          <ListToggle />
          <div class="pane-title">
            <h1 id="media-title">{mt('mediaTitle')}</h1>
          </div>
        </header>
        <div class="form-scroll media-body">
          <p class="secondary">{mt('mediaNoProjects')}</p>
          <button type="button" class="button primary media-add-project" data-action="media-add-project" onClick={() => go('projects')}>
            <Plus size={16} aria-hidden="true" />
            {mt('mediaAddProject')}
          </button>
        </div>
      </section>
    );
  }

  const imported = async (made: MediaAsset[]) => {
    if (made.length) notify(mt('mediaImported', { count: made.length }));
    await load();
  };
  const importDialog = () => run(async () => imported(await mediaAction<MediaAsset[]>('import', { projectId })));
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragging(false);
    const data = event.dataTransfer;
    if (!data) return;
    const paths = droppedPaths(data.getData('text/uri-list'));
    void run(async () => {
      if (paths.length) {
        await imported(await mediaAction<MediaAsset[]>('importPaths', { projectId, paths }));
        return;
      }
      const made: MediaAsset[] = [];
      try {
        for (const file of Array.from(data.files)) {
          made.push(await mediaAction<MediaAsset>('importBytes', { projectId, name: file.name, base64: await blobBase64(file) }));
        }
      } finally {
        await imported(made);
      }
    });
  };
  const toggle = (id: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const remove = (ids: string[]) =>
    run(async () => {
      let count = 0;
      try {
        for (const id of ids) {
          await mediaAction('remove', { id });
          count += 1;
        }
      } finally {
        if (count) notify(mt('mediaRemoved', { count }));
        if (audit) setAudit(null);
        await load();
      }
    });
  const askRemove = (ids: string[], event: Event) => {
    returnFocus.current = event.currentTarget as HTMLElement;
    setRemoving(ids);
  };
  const closeRemove = () => {
    setRemoving(null);
    returnFocus.current?.focus();
  };
  const saveName = (event: Event) => {
    event.preventDefault();
    const wanted = renaming;
    if (!wanted) return;
    void run(async () => {
      await mediaAction('rename', { id: wanted.id, name: wanted.name });
      setRenaming(null);
      await load();
    });
  };
  const exportCopy = (asset: MediaAsset) =>
    run(async () => {
      const path = await mediaAction<string | null>('export', { id: asset.id });
      if (path) notify(mt('mediaExported', { path }));
    });
  const runAudit = () => run(async () => setAudit(await mediaAction<AuditReport>('audit', { projectId })));
  const extraCopies = audit ? audit.duplicateGroups.flatMap((group) => group.slice(1).map((m) => m.id)) : [];
  const setPolicy = (value: boolean) =>
    run(async () => {
      await mediaAction('policy', { projectId, enabled: value });
      setEnabled(value);
    });
  const cancelJob = (job: MediaJob) =>
    run(async () => {
      await mediaAction('cancel', { id: job.id });
      await load();
    });
  const play = (asset: MediaAsset, from: HTMLElement) => {
    playedFrom.current = from;
    setPlaying(asset);
  };
  const closePlayer = () => {
    setPlaying(null);
    playedFrom.current?.focus();
  };
  const videoSources = assets?.filter((a) => selected.has(a.id)) ?? [];
  const removingName = removing?.length === 1 ? nameOf(assets?.find((a) => a.id === removing[0]) ?? { id: removing[0] }) : '';

  return (
    <section
      class={`pane media ${dragging ? 'dragging' : ''}`}
      aria-labelledby="media-title"
      data-testid="media-pane"
      aria-busy={assets === null || busy}
      onDragOver={(e) => {
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={onDrop}
    >
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="media-title">{project.name || project.id}</h1>
          {assets ? <span class="secondary">{mt('mediaCount', { count: assets.length })}</span> : null}
        </div>
      </header>
      <div class="form-scroll media-body">
        <p class="secondary">{mt('mediaIntro')}</p>
        {engine?.host.problem ? <p class="error-line">{mt('mediaHostProblem', { problem: engine.host.problem })}</p> : null}
        <ErrorLine text={error ?? loadError} />
        <label class="media-switch">
          <input type="checkbox" checked={enabled} disabled={busy} data-action="media-policy" onChange={(e) => void setPolicy(e.currentTarget.checked)} />
          {mt('mediaSwitch')}
        </label>
        <div class="media-actions" role="group" aria-label={project.name || project.id}>
          <button type="button" class="button small" data-action="media-import" disabled={busy} onClick={() => void importDialog()}>
            <Plus size={16} aria-hidden="true" />
            {mt('mediaImport')}
          </button>
          <button type="button" class="button small" data-action="media-audit" disabled={busy || !assets?.length} onClick={() => void runAudit()}>
            <ScanSearch size={16} aria-hidden="true" />
            {mt('mediaAudit')}
          </button>
          {selected.size ? (
            <button type="button" class="button small danger" data-action="media-remove-selected" disabled={busy} onClick={(e) => askRemove([...selected], e)}>
              <Trash2 size={16} aria-hidden="true" />
              {mt('mediaRemoveSelected')} ({selected.size})
            </button>
          ) : null}
        </div>
        <p class="hint media-drop">{mt('mediaDropHint')}</p>

        {audit ? (
          <section class="media-audit" aria-labelledby="media-audit-title" data-testid="media-audit">
            <h2 id="media-audit-title">{mt('mediaAudit')}</h2>
            <p class="secondary">{mt('mediaAuditChecked', { checked: audit.checked, skipped: audit.skipped })}</p>
            {!audit.duplicateGroups.length && !audit.weak.length ? <p>{mt('mediaAuditClean')}</p> : null}
            {audit.duplicateGroups.length ? (
              <>
                <h3>{mt('mediaDuplicates')}</h3>
                <ul class="media-findings">
                  {audit.duplicateGroups.map((group) => (
                    <li key={group[0].id}>{group.map((member) => nameOf(member)).join(' · ')}</li>
                  ))}
                </ul>
                <button type="button" class="button small" data-action="media-clean-duplicates" disabled={busy} onClick={(e) => askRemove(extraCopies, e)}>
                  {mt('mediaKeepFirst')}
                </button>
              </>
            ) : null}
            {audit.weak.length ? (
              <>
                <h3>{mt('mediaWeak')}</h3>
                <ul class="media-findings">
                  {audit.weak.map((item) => (
                    <li key={item.id}>
                      <span>{nameOf(item)}</span>
                      <span class="secondary"> · {item.reasons.map((r) => (reasonKeys[r] ? mt(reasonKeys[r]) : r)).join(', ')}</span>
                      <button type="button" class="button small" aria-label={`${mt('mediaRemove')} ${nameOf(item)}`} disabled={busy} onClick={(e) => askRemove([item.id], e)}>
                        {mt('mediaRemove')}
                      </button>
                    </li>
                  ))}
                </ul>
              </>
            ) : null}
          </section>
        ) : null}

        {playing ? <VideoPlayer asset={playing} onClose={closePlayer} /> : null}
        {assets === null ? <p class="secondary">{mt('mediaLoading')}</p> : null}
        {assets && assets.length === 0 ? <p class="secondary" data-testid="media-empty">{mt('mediaEmpty')}</p> : null}
        {assets && assets.length ? (
          <ul class="media-grid" data-testid="media-grid" aria-label={mt('mediaTitle')}>
            {assets.map((asset) => (
              <li key={asset.id} class={`media-card ${selected.has(asset.id) ? 'selected' : ''}`} data-media={asset.id}>
                <label class="media-pick">
                  <input type="checkbox" checked={selected.has(asset.id)} aria-label={mt('mediaSelect', { name: nameOf(asset) })} onChange={() => toggle(asset.id)} />
                  <Thumb asset={asset} />
                </label>
                {renaming?.id === asset.id ? (
                  <form class="media-rename" onSubmit={saveName}>
                    <input
                      type="text"
                      maxLength={80}
                      value={renaming.name}
                      aria-label={mt('mediaRenameLabel', { name: nameOf(asset) })}
                      ref={(el) => el?.focus()}
                      onInput={(e) => setRenaming({ id: asset.id, name: e.currentTarget.value })}
                      onKeyDown={(e) => e.key === 'Escape' && setRenaming(null)}
                    />
                    <button type="submit" class="button small" disabled={busy || !renaming.name.trim()}>
                      {mt('mediaSave')}
                    </button>
                    <button type="button" class="icon-button" aria-label={mt('mediaCancel')} onClick={() => setRenaming(null)}>
                      <X size={16} aria-hidden="true" />
                    </button>
                  </form>
                ) : (
                  <div class="media-card-text">
                    <span class="media-name" title={nameOf(asset)}>
                      {nameOf(asset)}
                    </span>
                    <span class="secondary">
                      {mt(asset.type === 'video' ? 'mediaVideo' : 'mediaPicture')}
                      {asset.bytes ? ` · ${formatBytes(asset.bytes)}` : ''}
                      {asset.mediaJobId ? ` · ${mt('mediaFromJob')}` : ''}
                    </span>
                  </div>
                )}
                <div class="media-card-actions">
                  {asset.type === 'video' ? <VideoPlayButton asset={asset} onPlay={play} /> : null}
                  <button type="button" class="icon-button" title={mt('mediaRename')} aria-label={`${mt('mediaRename')} ${nameOf(asset)}`} onClick={() => setRenaming({ id: asset.id, name: asset.name ?? '' })}>
                    <Pencil size={16} aria-hidden="true" />
                  </button>
                  <button type="button" class="icon-button" title={mt('mediaExport')} aria-label={`${mt('mediaExport')} ${nameOf(asset)}`} disabled={busy} onClick={() => void exportCopy(asset)}>
                    <Download size={16} aria-hidden="true" />
                  </button>
                  <button type="button" class="icon-button" title={mt('mediaRemove')} aria-label={`${mt('mediaRemove')} ${nameOf(asset)}`} disabled={busy} onClick={(e) => askRemove([asset.id], e)}>
                    <Trash2 size={16} aria-hidden="true" />
                  </button>
                  <PictureCardActions asset={asset} assets={assets} onMade={load} />
                </div>
              </li>
            ))}
          </ul>
        ) : null}

        {assets ? <MakePictures projectId={projectId} selected={assets.filter((a) => selected.has(a.id))} onStarted={load} /> : null}
        {assets ? <BrandKitEditor projectId={projectId} assets={assets} /> : null}
        {assets?.length ? (
          <VideoJobForm projectId={projectId} sources={videoSources} busy={busy} form={videoForm} setForm={setVideoForm} onStarted={load} />
        ) : null}

        <section class="media-jobs" aria-labelledby="media-jobs-title">
          <h2 id="media-jobs-title">{mt('mediaJobs')}</h2>
          {jobs.length === 0 ? <p class="secondary">{mt('mediaJobsNone')}</p> : null}
          <ul class="simple-list">
            {jobs.map((job) => (
              <li key={job.id} class="media-job" data-job={job.id} data-status={job.status}>
                <span class={`status-word ${job.status}`}>{mt(statusKeys[job.status] ?? 'mediaJobFailed')}</span>
                {job.status === 'working' ? (
                  <progress max={100} value={job.progress ?? 0} aria-label={mt('mediaJobProgress', { percent: job.progress ?? 0 })} />
                ) : null}
                {job.status === 'ready' ? <span class="secondary">{mt('mediaJobOutputs', { count: job.outputs?.length ?? 0 })}</span> : null}
                {job.status === 'ready' ? <JobOutputs outputs={job.outputs} /> : null}
                {job.error ? <span class="secondary">{job.error}</span> : null}
                {job.status === 'working' ? (
                  <button type="button" class="button small" data-action="media-job-cancel" disabled={busy} onClick={() => void cancelJob(job)}>
                    {mt('mediaJobCancel')}
                  </button>
                ) : null}
              </li>
            ))}
          </ul>
        </section>

        <PostingRhythm projectId={projectId} />
        <Newsletters projectId={projectId} />

        {engine ? <EngineLine engine={engine} /> : null}
      </div>
      {removing ? (
        <Confirm
          title={removing.length === 1 ? mt('mediaRemoveTitle', { name: removingName }) : `${mt('mediaRemoveSelected')} (${removing.length})`}
          text={mt('mediaRemoveText')}
          confirm={mt('mediaRemove')}
          cancel={mt('mediaCancel')}
          onConfirm={async () => {
            const ids = removing;
            closeRemove();
            setSelected(new Set());
            await remove(ids);
          }}
          onClose={closeRemove}
        />
      ) : null}
    </section>
  );
}
