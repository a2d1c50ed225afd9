import { useEffect, useRef, useState } from 'preact/hooks';
import { focusSoon } from '../lib/focus';
import { requestLeave, setDirty, useFirstField, useLeaveGuard } from '../lib/leave';
import { FolderKanban, FolderMinus, MessageSquarePlus, Plus, Trash2 } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { newId } from '../lib/ids';
import { openChat, selectedProject, startNewChat } from '../lib/nav';
import { call, deleteEntity, saveEntity, workspaceData } from '../lib/workspace';
import { moveToProject, titleOf } from '../lib/conversations';
import type { ConversationItem, Project } from '../lib/types';
import { EmptyState, ErrorLine, Field, SaveFooter } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { notify } from '../components/Toasts';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import { ProjectDevTools } from './ProjectDevTools';
import { ProjectCard } from './ProjectCard';
import { messageOf } from '../lib/format';
import { iconEntry, iconLabel, matchedIcon, pickableIcons, projectIconSource } from '../lib/projectIcons';
import { pt } from '../locales/projectIcons';

// A project's icon as the project shows it (see projectIconSource).
export function ProjectIcon({ project, size = 20 }: { project: { name?: string; icon?: unknown }; size?: number }) {
  const { src } = projectIconSource(project);
  return <img class="project-icon" src={src} alt="" width={size} height={size} data-icon={src.startsWith('/project-icons/') ? src.slice(15, -4) : 'picture'} />;
}

export function ProjectColumn() {
  const projects = workspaceData.value.projects;
  return (
    <>
      <header class="column-head">
        <h2>{t('projects')}</h2>
        <button type="button" class="icon-button" aria-label={t('newProject')} title={t('newProject')} onClick={() => requestLeave(() => (selectedProject.value = 'new'))} data-action="new-project">
          <Plus size={18} aria-hidden="true" />
        </button>
      </header>
      {projects.length === 0 ? (
        <p class="column-empty">{t('noProjects')}</p>
      ) : (
        <ul class="simple-list" aria-label={t('projects')}>
          {projects.map((project) => (
            <li key={project.id}>
              <button
                type="button"
                class={`list-row ${selectedProject.value === project.id ? 'active' : ''}`}
                aria-current={selectedProject.value === project.id ? 'true' : undefined}
                onClick={() =>
                  requestLeave(() => {
                    selectedProject.value = project.id;
                    closeListWhenNarrow();
                  })
                }
              >
                <span class="project-badge">
                  <ProjectIcon project={project} />
                </span>
                <span class="chat-row-text">
                  <span class="chat-row-title">{project.name}</span>
                  {project.folder ? <span class="chat-row-meta">{project.folder}</span> : null}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

interface ProjectForm {
  name: string;
  icon: string;
  folder: string;
  instructions: string;
}

function formOf(project: Project | undefined): ProjectForm {
  return {
    name: project?.name ?? '',
    // Empty: the icon follows the name.
    icon: typeof project?.icon === 'string' ? project.icon : '',
    folder: typeof project?.folder === 'string' ? project.folder : '',
    instructions: typeof project?.instructions === 'string' ? project.instructions : '',
  };
}

function ProjectChats({ id }: { id: string }) {
  const [items, setItems] = useState<ConversationItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const load = () =>
    call<{ items?: ConversationItem[] }>('search', { project: id })
      .then((answer) => {
        setItems(Array.isArray(answer?.items) ? answer.items : []);
        setError(null);
      })
      .catch((e) => {
        setItems([]);
        setError(messageOf(e));
      });
  useEffect(() => {
    void load();
  }, [id]);
  if (!items) return null;
  return (
    <section class="subsection" aria-labelledby="project-chats">
      <div class="subsection-head">
        <h2 id="project-chats">{t('projectChats')}</h2>
        <button type="button" class="button small" data-action="project-new-chat" onClick={() => startNewChat('', id)}>
          <MessageSquarePlus size={16} aria-hidden="true" />
          {t('newChatInProject')}
        </button>
      </div>
      <ErrorLine text={error} />
      {items.length === 0 ? (
        <p class="secondary">{t('noProjectChats')}</p>
      ) : (
        <ul class="link-list">
          {items.slice(0, 50).map((item) => {
            const title = titleOf(item, t('untitled'));
            return (
              <li key={item.id}>
                <button
                  type="button"
                  class="link-button"
                  onClick={() => openChat(item.id)}
                >
                  {title}
                </button>
                <button
                  type="button"
                  class="icon-button small"
                  aria-label={`${t('removeFromProject')}: ${title}`}
                  title={t('removeFromProject')}
                  onClick={async () => {
                    try {
                      await moveToProject(item.id, '');
                      notify(t('movedOutOfProject'));
                      await load();
                      focusSoon(() => document.querySelector<HTMLElement>('[data-action=project-new-chat]'));
                    } catch (e) {
                      setError(messageOf(e));
                    }
                  }}
                >
                  <FolderMinus size={14} aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function ProjectEditor({ id }: { id: string }) {
  const isNew = id === 'new';
  const stored = workspaceData.value.projects.find((p) => p.id === id);
  const [form, setForm] = useState<ProjectForm>(formOf(stored));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const set = <K extends keyof ProjectForm>(key: K, value: ProjectForm[K]) => setForm({ ...form, [key]: value });
  // The native dialog answers null when it is cancelled; the field then stays as it was.
  const chooseFolder = async () => {
    setFolderError(null);
    setChoosing(true);
    try {
      const chosen = await invoke<string | null>('choose_file', { purpose: 'folder' });
      if (typeof chosen === 'string' && chosen) setForm((f) => ({ ...f, folder: chosen }));
    } catch (e) {
      setFolderError(messageOf(e));
    } finally {
      setChoosing(false);
    }
  };
  const formRef = useRef<HTMLFormElement>(null);
  useLeaveGuard(`project:${id}`, JSON.stringify(form) !== JSON.stringify(formOf(stored)));
  useFirstField(formRef, isNew);
  const save = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    const recordId = isNew ? newId() : id;
    const record: Project = { ...(stored ?? {}), id: recordId, name: form.name.trim(), icon: form.icon, folder: form.folder.trim(), instructions: form.instructions };
    try {
      await saveEntity('projects', record);
      setDirty(`project:${id}`, false);
      notify(t('saved'));
      selectedProject.value = recordId;
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="pane" aria-labelledby="project-title">
      <header class="pane-head">
        <ListToggle />
        <span class="project-badge">
          <ProjectIcon project={form} />
        </span>
        <div class="pane-title">
          <h1 id="project-title">{isNew ? t('newProject') : stored?.name}</h1>
        </div>
        <span class="spacer" />
        {!isNew ? (
          <button type="button" class="icon-button" aria-label={t('delete')} title={t('delete')} onClick={() => setConfirm(true)}>
            <Trash2 size={18} aria-hidden="true" />
          </button>
        ) : null}
      </header>
      <form ref={formRef} class="form sticky-actions" onSubmit={save} aria-labelledby="project-title">
        <div class="form-scroll">
        <div class="form-grid">
          <Field id="project-name" label={t('projectName')}>
            <input id="project-name" value={form.name} maxLength={120} required onInput={(e) => set('name', e.currentTarget.value)} />
          </Field>
<fieldset class="field">
            <legend>{t('projectIcon')}</legend>
            <div class="icon-choices project-icon-choices" role="radiogroup" aria-label={t('projectIcon')}>
              {(() => {
                const matched = matchedIcon(form.name);
                const auto = matched ?? iconEntry('folder')!;
                return (
                  <label class={`icon-choice ${form.icon === '' ? 'checked' : ''}`} title={`${pt('auto')}: ${iconLabel(auto)}`}>
                    <input type="radio" name="icon" value="" checked={form.icon === ''} onChange={() => set('icon', '')} aria-label={`${pt('auto')}: ${iconLabel(auto)}`} />
                    <img src={`/project-icons/${auto.id}.svg`} alt="" width={24} height={24} />
                  </label>
                );
              })()}
              {pickableIcons.map((entry) => (
                <label key={entry.id} class={`icon-choice ${form.icon === entry.id ? 'checked' : ''}`} title={iconLabel(entry)}>
                  <input type="radio" name="icon" value={entry.id} checked={form.icon === entry.id} onChange={() => set('icon', entry.id)} aria-label={iconLabel(entry)} />
                  <img src={`/project-icons/${entry.id}.svg`} alt="" width={24} height={24} loading="lazy" />
                </label>
              ))}
            </div>
            <small class="hint">{pt('autoHint')}</small>
          </fieldset>
          <Field id="project-folder" label={t('projectFolder')} hint={t('projectFolderHint')} error={folderError}>
            <div class="input-with-action">
              <input
                id="project-folder"
                value={form.folder}
                placeholder={t('projectFolderPlaceholder')}
                aria-describedby={folderError ? 'project-folder-hint project-folder-error' : 'project-folder-hint'}
                onInput={(e) => set('folder', e.currentTarget.value)}
              />
              <button type="button" class="button" disabled={choosing} onClick={chooseFolder} data-action="choose-project-folder">
                {t('projectFolderChoose')}
              </button>
            </div>
          </Field>
          <Field id="project-instructions" label={t('projectInstructions')}>
            <textarea id="project-instructions" rows={6} value={form.instructions} placeholder={t('projectInstructionsPlaceholder')} onInput={(e) => set('instructions', e.currentTarget.value)} />
          </Field>
          </div>
          {!isNew ? <ProjectChats id={id} /> : null}
          {!isNew ? <ProjectCard id={id} /> : null}
          {!isNew && typeof stored?.folder === 'string' && stored.folder.trim() ? <ProjectDevTools folder={stored.folder} /> : null}
        </div>
        <SaveFooter error={error} busy={busy} isNew={isNew} action="save-project" />
      </form>
      {confirm ? (
        <Confirm
          title={t('delete')}
          text={t('deleteProjectConfirm', { name: stored?.name ?? '' })}
          confirm={t('delete')}
          onClose={() => setConfirm(false)}
          onConfirm={async () => {
            try {
              await deleteEntity('projects', id);
              setDirty(`project:${id}`, false);
              selectedProject.value = null;
              focusSoon(() => document.querySelector<HTMLElement>('[data-action=new-project]'));
            } catch (e) {
              setError(messageOf(e));
            }
          }}
        />
      ) : null}
    </section>
  );
}

export function ProjectPane() {
  const id = selectedProject.value;
  if (id && (id === 'new' || workspaceData.value.projects.some((p) => p.id === id))) return <ProjectEditor key={id} id={id} />;
  return (
    <section class="pane" aria-labelledby="projects-empty-title">
      <header class="pane-head bare">
        <ListToggle />
      </header>
      <EmptyState
        icon={<FolderKanban size={28} />}
        title={t('projects')}
        titleId="projects-empty-title"
        text={workspaceData.value.projects.length ? t('selectProject') : t('noProjects')}
        action={
          <button type="button" class="button primary" onClick={() => { selectedProject.value = 'new'; closeListWhenNarrow(); }}>
            {t('newProject')}
          </button>
        }
      />
    </section>
  );
}
