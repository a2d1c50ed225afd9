import type { ComponentChildren } from 'preact';
import { engineText } from '../locales/engineTexts';
import { workspaceData } from '../lib/workspace';
import { avatarSource } from '../lib/agentAvatars';
import { t } from '../locales';

// Small pieces every screen uses.
const hues = [232, 262, 292, 200, 170, 20, 340, 45];

function hueOf(text: string): number {
  let h = 0;
  for (const ch of text) h = (h * 31 + ch.codePointAt(0)!) >>> 0;
  return hues[h % hues.length];
}

export function Avatar(props: { name: string; size?: number; avatar?: unknown; animated?: boolean }) {
  const size = props.size ?? 32;
  const drawn = avatarSource(props.avatar, props.animated);
  if (drawn) return <img class="avatar drawn" src={drawn} alt="" aria-hidden="true" width={size} height={size} data-avatar={String(props.avatar).slice(0, 40)} />;
  const initial = [...(props.name.trim() || '?')][0].toUpperCase();
  return (
    <span class="avatar" aria-hidden="true" style={{ width: `${size}px`, height: `${size}px`, '--hue': String(hueOf(props.name)), fontSize: `${Math.round(size * 0.42)}px` }}>
      {initial}
    </span>
  );
}

export type Tone = 'running' | 'waiting' | 'failed' | 'done' | 'idle';

export function StatusDot(props: { tone: Tone; pulse?: boolean }) {
  return <span class={`dot tone-${props.tone} ${props.pulse ? 'pulse' : ''}`} aria-hidden="true" />;
}

// The pane's only content, so its title is the screen's heading.
export function EmptyState(props: { icon?: ComponentChildren; title?: string; titleId?: string; text: string; action?: ComponentChildren }) {
  return (
    <div class="empty">
      {props.icon ? <div class="empty-icon" aria-hidden="true">{props.icon}</div> : null}
      {props.title ? <h1 id={props.titleId}>{props.title}</h1> : null}
      <p>{props.text}</p>
      {props.action}
    </div>
  );
}

// A labelled field; its error, when given, sits right under it.
export function Field(props: { label: string; hint?: string; error?: string | null; children: ComponentChildren; id: string }) {
  return (
    <div class={`field ${props.error ? 'invalid' : ''}`}>
      <label for={props.id}>{props.label}</label>
      {props.children}
      {props.hint ? <p class="hint" id={`${props.id}-hint`}>{props.hint}</p> : null}
      {props.error ? (
        <p class="error-line field-error" id={`${props.id}-error`} role="alert">
          {props.error}
        </p>
      ) : null}
    </div>
  );
}

export function ErrorLine(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <p class="error-line" role="alert">
      {engineText(props.text)}
    </p>
  );
}

// The choices of a project list: "none" first (its own words), then the
// workspace's projects.
export function ProjectChoices(props: { none: string }) {
  return (
    <>
      <option value="">{props.none}</option>
      {workspaceData.value.projects.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </>
  );
}

// The foot of an editing form (agents, projects): its error and the one
// button that creates or saves.
export function SaveFooter(props: { error: string | null; busy: boolean; isNew: boolean; action: string }) {
  return (
    <div class="form-actions">
      <ErrorLine text={props.error} />
      <button type="submit" class="button primary" disabled={props.busy} data-action={props.action}>
        {props.busy ? t('saving') : props.isNew ? t('create') : t('save')}
      </button>
    </div>
  );
}
