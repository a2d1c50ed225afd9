import { invoke } from '../bridge';

// The window records the voice itself and hands the backend one block of
// 16 kHz mono samples as strict Base64 of little-endian 32-bit floats.

export interface SpeechStatus {
  ready: boolean;
  downloading: boolean;
  received: number;
  total: number;
}

export const speechDownloadEvent = 'velmar:speech-download';
export const recordingProgressEvent = 'velmar:recording-progress';

export function speechAction<T>(action: string, payload: unknown = null): Promise<T> {
  return invoke<T>('speech_action', { action, payload });
}

export function recordingAction<T>(action: string, payload: unknown = null): Promise<T> {
  return invoke<T>('recording_action', { action, payload });
}

// Linear interpolation from the microphone's rate to 16 kHz.
export function resampleTo16k(samples: Float32Array, rate: number): Float32Array {
  if (rate === 16000) return samples;
  const count = Math.floor((samples.length * 16000) / rate);
  const out = new Float32Array(count);
  const step = rate / 16000;
  for (let k = 0; k < count; k++) {
    const at = k * step;
    const i = Math.floor(at);
    const next = i + 1 < samples.length ? samples[i + 1] : samples[i];
    out[k] = samples[i] + (next - samples[i]) * (at - i);
  }
  return out;
}

export function samplesBase64(samples: Float32Array): string {
  const bytes = new Uint8Array(samples.length * 4);
  const view = new DataView(bytes.buffer);
  samples.forEach((s, i) => view.setFloat32(i * 4, Number.isFinite(s) ? s : 0, true));
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Five minutes at most go in one dictation.
export const maxDictationSamples = 4_800_000;

export interface Recorder {
  stop(): Promise<Float32Array>;
}

// Starts the microphone; `onLevel` gets the loudness (0..1) as it comes.
export async function startRecorder(onLevel: (level: number) => void): Promise<Recorder> {
  const stream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true } });
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  const node = context.createScriptProcessor(4096, 1, 1);
  const chunks: Float32Array[] = [];
  let length = 0;
  node.onaudioprocess = (event) => {
    const input = event.inputBuffer.getChannelData(0);
    if ((length * 16000) / context.sampleRate < maxDictationSamples) {
      chunks.push(new Float32Array(input));
      length += input.length;
    }
    let sum = 0;
    for (const s of input) sum += s * s;
    onLevel(Math.min(1, Math.sqrt(sum / input.length) * 5));
  };
  source.connect(node);
  node.connect(context.destination);
  return {
    async stop() {
      node.disconnect();
      source.disconnect();
      stream.getTracks().forEach((track) => track.stop());
      const rate = context.sampleRate;
      await context.close();
      const all = new Float32Array(length);
      let at = 0;
      for (const chunk of chunks) {
        all.set(chunk, at);
        at += chunk.length;
      }
      return resampleTo16k(all, rate).subarray(0, maxDictationSamples);
    },
  };
}
