import { useEffect, useRef, useState } from 'preact/hooks';
import { FileInput } from 'lucide-preact';
import { invoke, listen, type Unlisten } from '../bridge';
import { t } from '../locales';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { searchChats } from '../lib/conversations';
import { chatList } from '../lib/conversations';
import { ErrorLine, ProjectChoices } from '../components/bits';
import { formatBytes, messageOf } from '../lib/format';
import { formatDate } from '../lib/dates';
import { imt } from '../locales/imports';

// One file's report of `inspect_import_files`.
export interface FileReport {
  path: string;
  filename: string;
  size?: number;
  supported: boolean;
  categories: string[];
  notice?: string;
  error?: string;
  // The session logs of an archive: the first ones listed, all counted.
  sessions?: { name: string; size: number; eligible: boolean }[];
  sessionTotal?: number;
}
interface StagedSample {
  id: string;
  title: string;
  messages: number;
  timestamp: unknown;
  destinationProject?: string | null;
}
interface JobRecord {
  id: string;
  status: string;
  count?: number;
  messages?: number;
  skipped?: number;
  error?: string;
}
interface Report {
  newConversations: number;
  newMessages: number;
  updatedMessages: number;
  conflicts: number;
  destinationsGone?: number;
}
type Phase =
  | { kind: 'idle' }
  | { kind: 'reading'; id: string; count: number }
  | { kind: 'ready'; job: JobRecord; samples: StagedSample[]; total: number; from: string; to: string; offset: number }
  | { kind: 'committing'; id: string }
  | { kind: 'done'; report: Report; path: string; provider: ImportProvider }
  | { kind: 'cancelled' };

export type ImportProvider = 'openai' | 'anthropic' | 'gemini' | 'velmar' | 'codex' | 'claude-code';
const providers: { id: ImportProvider; label: () => string; account: string | null }[] = [
  { id: 'openai', label: () => 'OpenAI (ChatGPT)', account: 'openai' },
  { id: 'anthropic', label: () => 'Anthropic (Claude)', account: 'anthropic' },
  { id: 'gemini', label: () => 'Google Gemini', account: 'gemini' },
  { id: 'velmar', label: () => t('importSourceVelmar'), account: null },
  { id: 'codex', label: () => t('importSourceCodex'), account: 'openai' },
  { id: 'claude-code', label: () => t('importSourceClaudeCode'), account: 'anthropic' },
];

// Seconds, milliseconds or RFC 3339 text as seconds; null when unreadable.
export function secondsOfStamp(value: unknown): number | null {
  if (typeof value === 'number' && Number.isFinite(value)) return value > 1e11 ? value / 1000 : value;
  if (typeof value === 'string') {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? null : ms / 1000;
  }
  return null;
}

// The earliest and latest date among the samples, as local dates.
export function dateRange(samples: { timestamp: unknown }[]): { from: string; to: string } {
  const stamps = samples.map((s) => secondsOfStamp(s.timestamp)).filter((s): s is number => s !== null);
  if (!stamps.length) return { from: '—', to: '—' };
  const day = (s: number) => formatDate(s);
  return { from: day(Math.min(...stamps)), to: day(Math.max(...stamps)) };
}

// The staged page the review shows, and a few more pages for the dates.
async function readStaged(id: string): Promise<{ samples: StagedSample[]; total: number; dated: StagedSample[] }> {
  const first = await call<{ samples: StagedSample[]; total: number }>('preview', { id, offset: 0 });
  let dated = [...first.samples];
  for (let offset = 20; offset < Math.min(first.total, 200); offset += 20) {
    const page = await call<{ samples: StagedSample[] }>('preview', { id, offset });
    dated = dated.concat(page.samples);
  }
  return { samples: first.samples, total: first.total, dated };
}

// The analysis takes at most this many files a call; longer choices are
// looked at in turns, each turn shown as it comes.
export const inspectBatch = 32;

// Reports of every chosen file, asked for in turns; `progress` hears after
// each turn. The same file chosen twice is reported once.
export async function inspectAll(paths: string[], progress: (reports: FileReport[], done: number) => void): Promise<FileReport[]> {
  const seen = new Set<string>();
  let reports: FileReport[] = [];
  for (let at = 0; at < paths.length; at += inspectBatch) {
    const batch = paths.slice(at, at + inspectBatch);
    const answer = await invoke<FileReport[]>('inspect_import_files', { paths: batch });
    const fresh = (Array.isArray(answer) ? answer : []).filter((r) => {
      const key = r.path.toLowerCase();
      if (seen.has(key)) return false;
      seen.add(key);
      return true;
    });
    reports = reports.concat(fresh);
    progress(reports, Math.min(at + batch.length, paths.length));
  }
  return reports;
}

// How many file reports the list shows at first, and per "show more".
export const reportPage = 50;

async function jobRecord(id: string): Promise<JobRecord | null> {
  const snapshot = await call<{ imports?: JobRecord[] }>('bootstrap', {});
  return (snapshot.imports ?? []).find((job) => job.id === id) ?? null;
}

export function ImportSettings() {
  const [reports, setReports] = useState<FileReport[]>([]);
  const [chosenPath, setChosenPath] = useState<string | null>(null);
  const [analysing, setAnalysing] = useState<{ done: number; total: number } | null>(null);
  const [shown, setShown] = useState(reportPage);
  const [imported, setImported] = useState<string[]>([]);
  const file = reports.find((r) => r.path === chosenPath) ?? null;
  const [provider, setProvider] = useState<ImportProvider>('openai');
  const [accountId, setAccountId] = useState('');
  const [projectId, setProjectId] = useState('');
  const [phase, setPhase] = useState<Phase>({ kind: 'idle' });
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [ticked, setTicked] = useState<string[]>([]);
  const unlisten = useRef<Unlisten | null>(null);
  useEffect(() => () => void unlisten.current?.(), []);

  const wanted = providers.find((p) => p.id === provider)!.account;
  const accounts = workspaceData.value.accounts.filter((a) => wanted === null || a.provider === wanted);
  const account = accounts.some((a) => a.id === accountId) ? accountId : (accounts[0]?.id ?? '');
  // A ZIP of session logs read for an agent program imports the ticked ones.
  const sessionArchive =
    !!file?.sessions?.length && file.filename.toLowerCase().endsWith('.zip') && (provider === 'codex' || provider === 'claude-code');
  const toggle = (name: string, on: boolean) => setTicked((now) => (on ? [...now.filter((n) => n !== name), name] : now.filter((n) => n !== name)));

  const choose = async () => {
    setError(null);
    try {
      const paths = await invoke<string[]>('choose_import_files');
      if (!paths.length) return;
      setReports([]);
      setChosenPath(null);
      setImported([]);
      setShown(reportPage);
      setPhase({ kind: 'idle' });
      setAnalysing({ done: 0, total: paths.length });
      try {
        const all = await inspectAll(paths, (so_far, done) => {
          setReports(so_far);
          setAnalysing({ done, total: paths.length });
        });
        const first = all.find((r) => r.supported);
        if (first) pick(first);
      } finally {
        setAnalysing(null);
      }
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const pick = (report: FileReport) => {
    setChosenPath(report.path);
    setTicked([]);
    // A session log is read as one, an archive of only logs by its ticked
    // entries: pick an agent program for them.
    const onlySessions = !!report.sessions?.length && !report.categories.includes('conversations');
    if ((report.filename.toLowerCase().endsWith('.jsonl') || onlySessions) && provider !== 'claude-code') setProvider('codex');
  };

  const stagingEnded = async (id: string, status: string) => {
    await unlisten.current?.();
    unlisten.current = null;
    const job = await jobRecord(id);
    if (status === 'ready' && job) {
      const { samples, total, dated } = await readStaged(id);
      setPhase({ kind: 'ready', job, samples, total, ...dateRange(dated), offset: 0 });
    } else if (status === 'cancelled') {
      setPhase({ kind: 'cancelled' });
    } else {
      setPhase({ kind: 'idle' });
      setError(t('importFailed', { error: job?.error ?? status }));
    }
  };

  const analyze = async () => {
    if (!file) return;
    setError(null);
    setBusy(true);
    try {
      let jobId = '';
      const early: { status?: string } = {};
      unlisten.current = await listen<{ id: string; count?: number; status?: string }>('halyx:import-progress', (event) => {
        if (!jobId) {
          if (event.status) early.status = event.status;
          return;
        }
        if (event.id !== jobId) return;
        if (event.status) void stagingEnded(jobId, event.status).catch((e) => setError(messageOf(e)));
        else if (typeof event.count === 'number') setPhase({ kind: 'reading', id: jobId, count: event.count });
      });
      jobId = await invoke<string>(
        'begin_import',
        sessionArchive ? { path: file.path, provider, accountId: account, sessionEntries: ticked } : { path: file.path, provider, accountId: account },
      );
      setPhase({ kind: 'reading', id: jobId, count: 0 });
      if (early.status) await stagingEnded(jobId, early.status);
      else {
        // The end may have come before the listener knew the id.
        const job = await jobRecord(jobId);
        if (job && job.status !== 'analyzing') await stagingEnded(jobId, job.status);
      }
    } catch (e) {
      await unlisten.current?.();
      unlisten.current = null;
      setError(messageOf(e));
      setPhase({ kind: 'idle' });
    } finally {
      setBusy(false);
    }
  };

  const cancel = async () => {
    const id = phase.kind === 'reading' ? phase.id : phase.kind === 'ready' ? phase.job.id : null;
    if (!id) return;
    try {
      await invoke('cancel_import', { id });
      if (phase.kind === 'ready') setPhase({ kind: 'cancelled' });
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const confirm = async () => {
    if (phase.kind !== 'ready') return;
    const id = phase.job.id;
    setPhase({ kind: 'committing', id });
    setError(null);
    try {
      const report = await invoke<Report>('finish_import', { id, projectId: projectId || null });
      setPhase({ kind: 'done', report, path: file?.path ?? '', provider });
      if (file) setImported((now) => [...now, file.path]);
      void refreshWorkspace();
      void searchChats(chatList.value.query);
    } catch (e) {
      setPhase({ kind: 'idle' });
      setError(t('importFailed', { error: messageOf(e) }));
    }
  };

  const [files, setFiles] = useState<Record<string, number> | null>(null);
  const importFiles = async (path: string) => {
    setError(null);
    setBusy(true);
    try {
      setFiles(await invoke<Record<string, number>>('import_chat_files', { path }));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  // Back to the chosen files, the imported one marked, the next one picked.
  const reset = () => {
    setTicked([]);
    setFiles(null);
    const done = new Set([...imported]);
    const next = reports.find((r) => r.supported && !done.has(r.path));
    if (next) pick(next);
    else setChosenPath(null);
    setPhase({ kind: 'idle' });
    setError(null);
  };

  // One page of the staged chats, with their own destinations.
  const turnPage = async (offset: number) => {
    if (phase.kind !== 'ready') return;
    try {
      const page = await call<{ samples: StagedSample[]; total: number }>('preview', { id: phase.job.id, offset });
      setPhase({ ...phase, samples: page.samples, total: page.total, offset });
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const mapChat = async (sample: StagedSample, project: string) => {
    if (phase.kind !== 'ready') return;
    setError(null);
    try {
      await call('mapImport', { id: phase.job.id, conversationId: sample.id, projectId: project });
      // Functional: two choices made in quick succession both stay.
      setPhase((now) => (now.kind === 'ready' ? { ...now, samples: now.samples.map((s) => (s.id === sample.id ? { ...s, destinationProject: project } : s)) } : now));
    } catch (e) {
      setError(messageOf(e));
    }
  };

  return (
    <section class="settings-group import-chats" aria-labelledby="import-title" aria-busy={busy || phase.kind === 'reading' || phase.kind === 'committing'}>
      <h3 id="import-title">{t('importTitle')}</h3>
      <p class="secondary">{t('importIntro')}</p>
      {phase.kind === 'idle' || phase.kind === 'cancelled' ? (
        <>
          {phase.kind === 'cancelled' ? <p data-testid="import-cancelled">{t('importCancelled')}</p> : null}
          <button type="button" class="button" data-action="choose-import" onClick={() => void choose()}>
            <FileInput size={16} aria-hidden="true" /> {t('importChoose')}
          </button>
          {analysing ? (
            <div class="import-progress" data-testid="import-analysing">
              <progress value={analysing.done} max={analysing.total} aria-label={imt('analysing', analysing)} />
              <p>{imt('analysing', analysing)}</p>
            </div>
          ) : null}
          {reports.length ? (
            <fieldset class="import-files" data-testid="import-files">
              <legend>{imt('filesChosen', { count: reports.length })}</legend>
              <ul class="import-file-list">
                {reports.slice(0, shown).map((r) => (
                  <li key={r.path} class="import-file-row" data-file={r.filename} data-supported={r.supported ? 'true' : 'false'}>
                    <label class="check">
                      <input type="radio" name="import-file" disabled={!r.supported} checked={r.path === chosenPath} onChange={() => pick(r)} aria-label={`${imt('useFile')}: ${r.filename}`} />{' '}
                      <strong>{r.filename}</strong>
                      {typeof r.size === 'number' ? ` · ${formatBytes(r.size)}` : ''}
                      {imported.includes(r.path) ? <span class="badge"> · {imt('imported')}</span> : null}
                    </label>
                    {r.error ? <ErrorLine text={r.error} /> : null}
                    {r.categories.length ? <p class="secondary">{r.categories.join(' · ')}</p> : null}
                    {(r.sessionTotal ?? 0) > 0 ? <p class="secondary" data-field="sessions-found">{imt('sessionsFound', { count: r.sessionTotal ?? 0 })}</p> : null}
                    {r.notice ? <p class="hint">{r.notice}</p> : null}
                  </li>
                ))}
              </ul>
              {reports.length > shown ? (
                <button type="button" class="button" data-action="more-files" onClick={() => setShown(shown + reportPage)}>
                  {imt('showMore', { count: Math.min(reportPage, reports.length - shown) })}
                </button>
              ) : null}
            </fieldset>
          ) : null}
          {file ? (
            <div class="import-file" data-testid="import-file">
              <p>
                <strong>{file.filename}</strong>
              </p>
              {file.supported ? (
                <>
                  <div class="field">
                    <label for="import-provider">{t('importSource')}</label>
                    <select id="import-provider" value={provider} onChange={(e) => setProvider((e.target as HTMLSelectElement).value as ImportProvider)}>
                      {providers.map((p) => (
                        <option key={p.id} value={p.id}>
                          {p.label()}
                        </option>
                      ))}
                    </select>
                  </div>
                  <div class="field">
                    <label for="import-account">{t('importAccount')}</label>
                    <select id="import-account" value={account} onChange={(e) => setAccountId((e.target as HTMLSelectElement).value)}>
                      {accounts.map((a) => (
                        <option key={a.id} value={a.id}>
                          {a.alias || a.id}
                        </option>
                      ))}
                    </select>
                    {accounts.length ? null : <p class="hint">{t('importNoAccount')}</p>}
                  </div>
                  {sessionArchive ? (
                    <fieldset class="import-sessions" data-testid="import-sessions">
                      <legend>{t('importSessionsPick')}</legend>
                      {file.sessions!.map((s) => (
                        <label key={s.name} class="check">
                          <input
                            type="checkbox"
                            disabled={!s.eligible}
                            checked={ticked.includes(s.name)}
                            onChange={(e) => toggle(s.name, (e.target as HTMLInputElement).checked)}
                          />{' '}
                          {s.name} · {formatBytes(s.size)}
                        </label>
                      ))}
                      {(file.sessionTotal ?? 0) > file.sessions!.length ? (
                        <p class="hint">{t('importSessionsMore', { shown: file.sessions!.length, total: file.sessionTotal ?? 0 })}</p>
                      ) : null}
                    </fieldset>
                  ) : null}
                  <button type="button" class="button primary" data-action="begin-import" disabled={busy || !account} onClick={() => void analyze()}>
                    {sessionArchive ? t('importAnalyzeSessions', { count: ticked.length }) : t('importAnalyze')}
                  </button>
                </>
              ) : null}
            </div>
          ) : null}
        </>
      ) : null}
      {phase.kind === 'reading' ? (
        <div class="import-progress">
          <progress aria-label={t('importReading', { count: phase.count })} />
          <p data-testid="import-reading">{t('importReading', { count: phase.count })}</p>
          <button type="button" class="button" data-action="cancel-import" onClick={() => void cancel()}>
            {t('importCancel')}
          </button>
        </div>
      ) : null}
      {phase.kind === 'ready' ? (
        <div class="import-review" data-testid="import-review">
          <p data-testid="import-counts">{t('importReady', { count: phase.job.count ?? phase.total, messages: phase.job.messages ?? 0 })}</p>
          {phase.job.skipped ? <p class="secondary">{t('importSkipped', { count: phase.job.skipped })}</p> : null}
          <p class="secondary">{t('importDates', { from: phase.from, to: phase.to })}</p>
          <fieldset class="import-destinations">
            <legend>{imt('perChat')}</legend>
            <p class="hint">{imt('perChatHint')}</p>
            <ul class="import-samples" data-list="import-chats">
              {phase.samples.map((s) => (
                <li key={s.id} data-chat={s.id}>
                  <span class="import-chat-title">{s.title}</span>
                  <select
                    aria-label={imt('chatProject', { title: s.title })}
                    value={typeof s.destinationProject === 'string' ? s.destinationProject : '*'}
                    onChange={(e) => void mapChat(s, (e.target as HTMLSelectElement).value)}
                  >
                    {typeof s.destinationProject === 'string' ? null : <option value="*">{imt('asWhole')}</option>}
                    <ProjectChoices none={t('importNoProject')} />
                  </select>
                </li>
              ))}
            </ul>
            {phase.total > 20 ? (
              <div class="import-pager">
                <button type="button" class="button" disabled={phase.offset === 0} onClick={() => void turnPage(Math.max(0, phase.offset - 20))}>
                  {imt('previous')}
                </button>
                <span class="secondary">{imt('page', { from: phase.offset + 1, to: Math.min(phase.offset + 20, phase.total), total: phase.total })}</span>
                <button type="button" class="button" disabled={phase.offset + 20 >= phase.total} onClick={() => void turnPage(phase.offset + 20)}>
                  {imt('next')}
                </button>
              </div>
            ) : null}
          </fieldset>
          <div class="field">
            <label for="import-project">{t('importProject')}</label>
            <select id="import-project" value={projectId} onChange={(e) => setProjectId((e.target as HTMLSelectElement).value)}>
              <ProjectChoices none={t('importNoProject')} />
            </select>
          </div>
          <div class="storage-actions">
            <button type="button" class="button" data-action="cancel-import" onClick={() => void cancel()}>
              {t('importCancel')}
            </button>
            <button type="button" class="button primary" data-action="finish-import" onClick={() => void confirm()}>
              {t('importConfirm')}
            </button>
          </div>
        </div>
      ) : null}
      {phase.kind === 'committing' ? (
        <div class="import-progress">
          <progress aria-label={t('importCommitting')} />
          <p>{t('importCommitting')}</p>
        </div>
      ) : null}
      {phase.kind === 'done' ? (
        <div data-testid="import-done">
          <p role="status">
            {t('importDone', {
              conversations: phase.report.newConversations,
              messages: phase.report.newMessages,
              updated: phase.report.updatedMessages,
              conflicts: phase.report.conflicts,
            })}
          </p>
          {phase.report.destinationsGone ? <p class="warning" data-testid="import-destinations-gone">{imt('destinationsGone', { count: phase.report.destinationsGone })}</p> : null}
          {phase.provider === 'openai' && phase.path.toLowerCase().endsWith('.zip') && !files ? (
            <button type="button" class="button" data-action="import-files" disabled={busy} onClick={() => void importFiles(phase.path)}>
              {t('importFilesAction')}
            </button>
          ) : null}
          {files ? (
            <p data-testid="import-files-done">
              {t('importFilesDone', { stored: files.stored ?? 0, already: files.already ?? 0, missing: files.missing ?? 0, tooLarge: files.tooLarge ?? 0 })}
            </p>
          ) : null}
          <button type="button" class="button" onClick={reset}>
            {t('importAgain')}
          </button>
        </div>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}
