import { useEffect, useRef, useState } from 'preact/hooks';
import { FileAudio, Mic, Square } from 'lucide-preact';
import { invoke, listen } from '../bridge';
import { language, t } from '../locales';
import { messageOf } from '../lib/format';
import { recordingAction, recordingProgressEvent, samplesBase64, speechAction, startRecorder, type Recorder } from '../lib/speech';
import { notify, notifyError } from './Toasts';

type DictationState = 'idle' | 'recording' | 'working';

// The dictation button of the composer: records while on, shows the level,
// and hands the recognised text to `onText`.
export function DictationButton(props: { onText: (text: string) => void; disabled?: boolean }) {
  const [state, setState] = useState<DictationState>('idle');
  const [level, setLevel] = useState(0);
  const recorder = useRef<Recorder | null>(null);
  useEffect(() => () => void recorder.current?.stop(), []);

  const start = async () => {
    try {
      const status = await speechAction<{ ready: boolean }>('status');
      if (!status.ready) {
        notify(t('dictateNeedsModel'), 'error');
        return;
      }
      void speechAction('warm').catch(() => undefined);
      recorder.current = await startRecorder(setLevel);
      setState('recording');
    } catch (error) {
      notify(t('dictateNoMicrophone', { message: messageOf(error) }), 'error');
    }
  };
  const stop = async () => {
    const active = recorder.current;
    recorder.current = null;
    if (!active) return;
    setState('working');
    setLevel(0);
    try {
      const samples = await active.stop();
      const answer = await speechAction<{ text: string }>('transcribe', { audio: samplesBase64(samples), language: language.value });
      if (answer.text) props.onText(answer.text);
    } catch (error) {
      notifyError(error);
    } finally {
      setState('idle');
    }
  };

  const recording = state === 'recording';
  const label = recording ? t('dictateStop') : state === 'working' ? t('dictateWorking') : t('dictate');
  return (
    <span class="dictation" data-state={state}>
      <button
        type="button"
        class={`icon-button small${recording ? ' active' : ''}`}
        aria-label={label}
        title={label}
        aria-pressed={recording}
        data-action="dictate"
        disabled={props.disabled || state === 'working'}
        onClick={() => void (recording ? stop() : start())}
      >
        {recording ? <Square size={16} aria-hidden="true" /> : <Mic size={16} aria-hidden="true" />}
      </button>
      {recording ? (
        <span class="dictation-level" role="meter" aria-label={t('dictateLevel')} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(level * 100)}>
          <span style={{ width: `${Math.round(level * 100)}%` }} />
        </span>
      ) : null}
      {state !== 'idle' ? <span class="hint" role="status">{recording ? t('dictateRecording') : t('dictateWorking')}</span> : null}
    </span>
  );
}

// Transcribes a recorded file into a transcript file, with progress and a
// stop; the finished transcript goes to `onTranscript` (to attach it).
export function TranscribeRecordingButton(props: { onTranscript: (path: string) => void; disabled?: boolean }) {
  const [seconds, setSeconds] = useState<number | null>(null);
  const [done, setDone] = useState<{ path: string; words: number; seconds: number } | null>(null);
  const running = seconds !== null;

  const run = async () => {
    let unlisten: (() => Promise<void>) | null = null;
    try {
      const path = await invoke<string | null>('choose_file', { purpose: 'recording' });
      if (!path) return;
      setDone(null);
      setSeconds(0);
      unlisten = await listen<{ path: string; seconds: number | null }>(recordingProgressEvent, (payload) => {
        if (payload.path === path && typeof payload.seconds === 'number') setSeconds(payload.seconds);
      });
      const result = await recordingAction<{ path: string; seconds: number; words: number }>('transcribe', { path, language: language.value });
      setDone(result);
      props.onTranscript(result.path);
    } catch (error) {
      notifyError(error);
    } finally {
      setSeconds(null);
      if (unlisten) void unlisten();
    }
  };

  return (
    <span class="recording-transcription">
      <button type="button" class="icon-button small" aria-label={t('transcribeRecording')} title={t('transcribeRecording')} data-action="transcribe-recording" disabled={props.disabled || running} onClick={() => void run()}>
        <FileAudio size={16} aria-hidden="true" />
      </button>
      {running ? (
        <span class="hint" role="status">
          {t('transcribeProgress', { seconds: Math.round(seconds ?? 0) })}{' '}
          <button type="button" class="link-button" onClick={() => void recordingAction('cancel').catch(notifyError)}>
            {t('transcribeCancel')}
          </button>
        </span>
      ) : null}
      {done ? (
        <span class="hint" role="status">
          {t('transcribeDone', { words: done.words, seconds: Math.round(done.seconds) })}{' '}
          <button type="button" class="link-button" onClick={() => void invoke('open_local', { path: done.path }).catch(notifyError)}>
            {t('transcribeOpen')}
          </button>
        </span>
      ) : null}
    </span>
  );
}
