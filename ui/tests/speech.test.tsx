import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { dispatch, setTransport, type CommandMessage } from '../src/bridge';
import { SpeechSettings } from '../src/screens/SpeechSettings';
import { TranscribeRecordingButton } from '../src/components/Dictation';
import { resampleTo16k, samplesBase64 } from '../src/lib/speech';

afterEach(() => {
  cleanup();
  setTransport(null);
});

function backend(answer: (message: CommandMessage) => unknown) {
  const sent: CommandMessage[] = [];
  let id = 1;
  setTransport({
    post: async (message) => {
      sent.push(message);
      if (message.name === 'event:listen') return id++;
      if (message.name === 'event:unlisten') return null;
      return answer(message);
    },
  });
  return sent;
}

const total = 574041195;

describe('speech in Settings', () => {
  it('downloads the model with progress and shows the outcome', async () => {
    let status = { ready: false, downloading: false, received: 0, total };
    const sent = backend(({ name, args }) => {
      if (name !== 'speech_action') return null;
      if (args.action === 'download') status = { ...status, downloading: true };
      return status;
    });
    render(<SpeechSettings />);
    await screen.findByText('The speech model is not installed yet (547 MB to download).');
    fireEvent.click(screen.getByRole('button', { name: 'Download the speech model' }));
    await screen.findByRole('progressbar', { name: 'Speech model download' });
    await waitFor(() => expect(sent.some((m) => m.name === 'event:listen')).toBe(true));
    dispatch('velmar:speech-download', { received: 8 * 1024 * 1024, total });
    await screen.findByText('Downloading: 8.0 MB of 547 MB');
    status = { ready: true, downloading: false, received: total, total };
    dispatch('velmar:speech-download', { done: true, error: null });
    await screen.findByText('The speech model is ready.');
    await screen.findByText('The speech model is installed (547 MB).');
    fireEvent.click(screen.getByRole('button', { name: 'Download it again' }));
    await waitFor(() => expect(sent.filter((m) => m.args.action === 'download').map((m) => m.args.payload)).toEqual([{}, { replace: true }]));
  });

  it('shows a failed download with its message', async () => {
    backend(() => ({ ready: false, downloading: true, received: 0, total }));
    render(<SpeechSettings />);
    await screen.findByRole('progressbar');
    dispatch('velmar:speech-download', { done: true, error: 'The speech model download was interrupted. Try again.' });
    await screen.findByText('The download failed: The speech model download was interrupted. Try again.');
  });

  it('stays hidden while the command is not built', async () => {
    const sent = backend(() => {
      throw new Error('The command speech_action is not available: Speech and recording is not built yet');
    });
    const { container } = render(<SpeechSettings />);
    await waitFor(() => expect(sent.length).toBeGreaterThan(0));
    await waitFor(() => expect(container.querySelector('section')).toBeNull());
  });
});

describe('recording transcription in the composer', () => {
  it('picks a file, follows the progress, can stop, and attaches the transcript', async () => {
    let finish: (value: unknown) => void = () => undefined;
    const sent = backend(({ name, args }) => {
      if (name === 'choose_file') return '/home/u/Meeting.m4a';
      if (name === 'recording_action' && args.action === 'transcribe') return new Promise((resolve) => (finish = resolve));
      if (name === 'recording_action') return true;
      return null;
    });
    const attached: string[] = [];
    render(<TranscribeRecordingButton onTranscript={(path) => attached.push(path)} />);
    fireEvent.click(screen.getByRole('button', { name: 'Transcribe a recording' }));
    await screen.findByText(/0 s of the recording transcribed/);
    dispatch('velmar:recording-progress', { path: '/home/u/Meeting.m4a', seconds: 300 });
    await screen.findByText(/300 s of the recording transcribed/);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'recording_action' && m.args.action === 'cancel')).toBe(true));
    finish({ path: '/ws/transcripts/x/Meeting – transcript.txt', seconds: 420, words: 812 });
    await screen.findByText(/812 words from 420 s/);
    expect(attached).toEqual(['/ws/transcripts/x/Meeting – transcript.txt']);
    fireEvent.click(screen.getByRole('button', { name: 'Open the transcript' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'open_local')).toBe(true));
    expect(sent.find((m) => m.args.action === 'transcribe')?.args.payload).toEqual({ path: '/home/u/Meeting.m4a', language: 'en' });
  });
});

describe('dictation samples', () => {
  it('resamples to 16 kHz and encodes little-endian floats', () => {
    expect(Array.from(resampleTo16k(new Float32Array([0, 1, 0, 1]), 32000))).toEqual([0, 0]);
    expect(resampleTo16k(new Float32Array([0, 1]), 8000).length).toBe(4);
    expect(samplesBase64(new Float32Array([0.25]))).toBe('AACAPg==');
    expect(samplesBase64(new Float32Array([Number.NaN]))).toBe('AAAAAA==');
  });
});
