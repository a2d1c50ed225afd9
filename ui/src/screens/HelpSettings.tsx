import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { FileText, LifeBuoy, Paperclip, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { Dialog } from '../components/Dialog';
import { ErrorLine, Field } from '../components/bits';
import { has } from '../lib/capabilities';
import { messageOf } from '../lib/format';
import { t } from '../locales';
import { st } from '../locales/insights';

interface Preview {
  text: string;
  token: string;
}

export interface ProblemDraft {
  kind: 'feedback' | 'review';
  message: string;
  name: string;
  email: string;
  rating: number | null;
  publish: boolean;
  files: string[];
  withReport: boolean;
}

const emptyDraft: ProblemDraft = { kind: 'feedback', message: '', name: '', email: '', rating: null, publish: false, files: [], withReport: true };
// Kept while the window is open, so a closed dialog never loses what was typed.
export const problemDraft = signal<ProblemDraft>({ ...emptyDraft });

export const maxFiles = 5;

// The command's input for a draft: exactly the fields the user filled.
export function feedbackInput(draft: ProblemDraft, previewToken: string | null): Record<string, unknown> {
  const input: Record<string, unknown> = { message: draft.message, name: draft.name, email: draft.email, kind: draft.kind, files: draft.files, withReport: draft.withReport && previewToken !== null };
  if (draft.kind === 'review') {
    input.rating = draft.rating;
    input.publish = draft.publish;
  }
  if (draft.withReport && previewToken) input.previewToken = previewToken;
  return input;
}

const baseName = (path: string) => path.split('/').pop() ?? path;

async function preview(): Promise<Preview> {
  return invoke<Preview>('support_report', { action: 'preview', token: null });
}

function SupportReportDialog(props: { onClose: () => void }) {
  const [report, setReport] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    preview().then(setReport, (e) => setError(messageOf(e)));
  }, []);
  const save = async () => {
    if (!report) return;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      const saved = await invoke<{ path: string | null }>('support_report', { action: 'save', token: report.token });
      if (saved.path) setNotice(st('reportSaved', { path: saved.path }));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={st('reportPreviewTitle')}
      wide
      onClose={props.onClose}
      footer={
        <>
          <button type="button" class="button" onClick={props.onClose}>
            {t('close')}
          </button>
          <button type="button" class="button primary" data-testid="report-save" disabled={!report || busy} onClick={save}>
            {st('reportSave')}
          </button>
        </>
      }
    >
      <p class="secondary">{st('reportPreviewIntro')}</p>
      {report ? (
        <pre class="report-text" data-testid="report-text" tabIndex={0}>
          {report.text}
        </pre>
      ) : !error ? (
        <p class="secondary" role="status">{st('reportLoading')}</p>
      ) : null}
      {notice ? <p class="secondary" role="status">{notice}</p> : null}
      <ErrorLine text={error} />
    </Dialog>
  );
}

// What will leave the computer, field by field, before it is sent.
function SentSummary(props: { draft: ProblemDraft; report: Preview | null }) {
  const d = props.draft;
  const value = (text: string) => (text.trim() ? text.trim() : st('problemFieldEmpty'));
  const rows: [string, string][] = [
    [st('problemKind'), d.kind === 'review' ? st('problemKindReview') : st('problemKindFeedback')],
    [st('problemMessage'), value(d.message)],
    [st('problemName'), value(d.name)],
    [st('problemEmail'), value(d.email)],
  ];
  if (d.kind === 'review') {
    rows.push([st('problemRating'), d.rating ? st('problemStars', { count: d.rating }) : st('problemNoRating')]);
    rows.push([st('problemPublish'), d.publish ? st('answerYes') : st('answerNo')]);
  }
  rows.push([st('problemFiles'), d.files.length ? d.files.map(baseName).join(', ') : st('problemFieldEmpty')]);
  return (
    <div data-testid="problem-summary">
      <p>{st('problemReviewIntro')}</p>
      <dl class="sent-summary">
        {rows.map(([label, text]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
      {d.withReport && props.report ? (
        <>
          <h3>{st('helpSupportReport')}</h3>
          <pre class="report-text" tabIndex={0}>{props.report.text}</pre>
        </>
      ) : null}
    </div>
  );
}

function ProblemDialog(props: { onClose: () => void; onQueued: () => void }) {
  const draft = problemDraft.value;
  const set = (change: Partial<ProblemDraft>) => (problemDraft.value = { ...problemDraft.value, ...change });
  const [step, setStep] = useState<'edit' | 'check' | 'done'>('edit');
  const [report, setReport] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const check = async () => {
    setError(null);
    if (!draft.message.trim()) {
      setError(st('problemWriteFirst'));
      return;
    }
    setBusy(true);
    try {
      // A fresh preview: the text shown is the text sent.
      setReport(draft.withReport ? await preview() : null);
      setStep('check');
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  const addFile = async () => {
    setError(null);
    try {
      const path = await invoke<string | null>('choose_file', { purpose: 'attachment' });
      if (path && !draft.files.includes(path)) set({ files: [...draft.files, path].slice(0, maxFiles) });
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const send = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<{ status: 'sent' | 'queued'; id?: string }>('send_feedback', { input: feedbackInput(draft, report?.token ?? null) });
      setDone(answer.status === 'sent' ? st('problemSent', { id: answer.id ?? '' }) : st('problemQueued'));
      if (answer.status === 'queued') props.onQueued();
      problemDraft.value = { ...emptyDraft };
      setStep('done');
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const footer =
    step === 'edit' ? (
      <>
        <button type="button" class="button" onClick={props.onClose}>
          {t('cancel')}
        </button>
        <button type="button" class="button primary" data-testid="problem-check" disabled={busy} onClick={check}>
          {st('problemReview')}
        </button>
      </>
    ) : step === 'check' ? (
      <>
        <button type="button" class="button" disabled={busy} onClick={() => setStep('edit')}>
          {st('problemBack')}
        </button>
        <button type="button" class="button primary" data-testid="problem-send" disabled={busy} onClick={send}>
          {busy ? st('problemSending') : st('problemSend')}
        </button>
      </>
    ) : (
      <button type="button" class="button primary" onClick={props.onClose}>
        {t('close')}
      </button>
    );

  return (
    <Dialog title={st('problemTitle')} wide onClose={props.onClose} footer={footer}>
      {step === 'edit' ? (
        <div class="form problem-form">
          <fieldset class="problem-kind">
            <legend>{st('problemKind')}</legend>
            {(['feedback', 'review'] as const).map((kind) => (
              <label key={kind} class="check">
                <input type="radio" name="problem-kind" checked={draft.kind === kind} onChange={() => set({ kind })} />
                <span>{kind === 'review' ? st('problemKindReview') : st('problemKindFeedback')}</span>
              </label>
            ))}
          </fieldset>
          <Field id="problem-message" label={st('problemMessage')} hint={st('problemMessageHint')}>
            <textarea id="problem-message" data-autofocus rows={6} maxLength={10000} value={draft.message} aria-describedby="problem-message-hint" onInput={(e) => set({ message: e.currentTarget.value })} />
          </Field>
          <div class="problem-pair">
            <Field id="problem-name" label={st('problemName')}>
              <input id="problem-name" maxLength={80} autocomplete="name" value={draft.name} onInput={(e) => set({ name: e.currentTarget.value })} />
            </Field>
            <Field id="problem-email" label={st('problemEmail')}>
              <input id="problem-email" type="email" maxLength={200} autocomplete="email" value={draft.email} onInput={(e) => set({ email: e.currentTarget.value })} />
            </Field>
          </div>
          {draft.kind === 'review' ? (
            <div class="problem-pair">
              <Field id="problem-rating" label={st('problemRating')}>
                <select id="problem-rating" value={draft.rating ? String(draft.rating) : ''} onChange={(e) => set({ rating: e.currentTarget.value ? Number(e.currentTarget.value) : null })}>
                  <option value="">{st('problemNoRating')}</option>
                  {[1, 2, 3, 4, 5].map((n) => (
                    <option key={n} value={String(n)}>
                      {st('problemStars', { count: n })}
                    </option>
                  ))}
                </select>
              </Field>
              <label class="check">
                <input type="checkbox" checked={draft.publish} onChange={(e) => set({ publish: e.currentTarget.checked })} />
                <span>{st('problemPublish')}</span>
              </label>
            </div>
          ) : null}
          <div class="problem-files">
            <h3>{st('problemFiles')}</h3>
            <p class="hint">{st('problemFilesHint')}</p>
            {draft.files.length ? (
              <ul>
                {draft.files.map((path) => (
                  <li key={path}>
                    <span>{baseName(path)}</span>
                    <button type="button" class="icon-button small" aria-label={st('problemRemoveFile', { name: baseName(path) })} title={st('problemRemoveFile', { name: baseName(path) })} onClick={() => set({ files: draft.files.filter((f) => f !== path) })}>
                      <X size={14} aria-hidden="true" />
                    </button>
                  </li>
                ))}
              </ul>
            ) : null}
            <button type="button" class="button small" disabled={draft.files.length >= maxFiles} onClick={addFile}>
              <Paperclip size={14} aria-hidden="true" /> {st('problemAddFile')}
            </button>
          </div>
          <label class="check">
            <input type="checkbox" data-testid="problem-with-report" checked={draft.withReport} onChange={(e) => set({ withReport: e.currentTarget.checked })} />
            <span>{st('problemWithReport')}</span>
          </label>
        </div>
      ) : step === 'check' ? (
        <SentSummary draft={draft} report={report} />
      ) : (
        <p role="status" data-testid="problem-done">{done}</p>
      )}
      <ErrorLine text={error} />
    </Dialog>
  );
}

// Settings → Help: the support report and problem reports, with the number
// of reports still waiting to be sent.
export function HelpSettings() {
  const [open, setOpen] = useState<'report' | 'problem' | null>(null);
  const [pending, setPending] = useState(0);
  const refresh = () => {
    invoke<number>('pending_feedback').then(setPending, () => setPending(0));
  };
  useEffect(refresh, []);
  if (!has('support_report') || !has('send_feedback')) return null;
  return (
    <section class="settings-group" aria-labelledby="help-title" data-testid="help-settings">
      <h2 id="help-title">{st('helpTitle')}</h2>
      <p class="secondary">{st('helpIntro')}</p>
      <div class="button-row">
        <button type="button" class="button" data-testid="open-support-report" onClick={() => setOpen('report')}>
          <FileText size={16} aria-hidden="true" /> {st('helpSupportReport')}
        </button>
        <button type="button" class="button" data-testid="open-problem-report" onClick={() => setOpen('problem')}>
          <LifeBuoy size={16} aria-hidden="true" /> {st('helpReportProblem')}
        </button>
      </div>
      {pending > 0 ? (
        <p class="secondary" role="status" data-testid="feedback-pending">
          {st('helpPending', { count: pending })}
        </p>
      ) : null}
      {open === 'report' ? <SupportReportDialog onClose={() => setOpen(null)} /> : null}
      {open === 'problem' ? (
        <ProblemDialog
          onClose={() => {
            setOpen(null);
            refresh();
          }}
          onQueued={refresh}
        />
      ) : null}
    </section>
  );
}
