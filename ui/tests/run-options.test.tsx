import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { language } from '../src/locales';
import { start } from '../src/main';
import { chatList, firstMessageTitles } from '../src/lib/conversations';
import { drawerTask, selectedChat } from '../src/lib/nav';
import { emptyProgress, progress } from '../src/lib/progress';
import { chosenOptions, finalTexts, runArguments } from '../src/lib/runs';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import type { RunTextKey } from '../src/locales/runs';
import { optionNotes, runOptionFacts } from '../src/screens/RunOptions';
import { makeBackend } from './fake-backend';
import { windowRoot } from './window-root';
import { areaTables, describeLocaleTables } from './locale-tables';

const agent = { id: 'a1', name: 'Ada', accountId: 'k1', model: 'gpt-x', permission: 'read-only' };
const account = { id: 'k1', alias: 'OpenAI key', method: 'api', provider: 'openai-api', status: 'connected', models: ['gpt-x'] };
const codex = { id: 'k2', alias: 'Codex', method: 'codex', provider: 'openai', status: 'connected' };
const chats = () => [
  { id: 'c1', title: 'Older chat', agentId: 'a1', timestamp: 1_700_000_000, organization: {}, messages: [{ id: 'm1', role: 'user', text: 'First question', timestamp: 1_700_000_000 }, { id: 'm2', role: 'assistant', text: 'An answer', timestamp: 1_700_000_010 }] },
];
const earlier = { id: 'done1', conversationId: 'c1', agentId: 'a1', accountId: 'k1', prompt: 'Draft the plan', status: 'completed', createdAt: 1_700_000_005 };
const other = { id: 'open1', conversationId: 'c9', agentId: 'a1', accountId: 'k1', prompt: 'Collect the figures', status: 'running', createdAt: 1_700_000_006 };

const root = windowRoot('chats', () => {
  chatList.value = { query: '', items: [], total: 0, loading: true, loaded: false, indexing: false, error: null };
  firstMessageTitles.value = {};
  finalTexts.value = {};
  selectedChat.value = null;
  drawerTask.value = null;
  progress.value = emptyProgress;
});

describe('run options', () => {
  it('leave a plain message as it was and send only what was chosen', () => {
    const plain = runArguments({ conversationId: 'c1', agent: null, prompt: 'Hi', options: {} });
    expect(Object.keys(plain).sort()).toEqual(['accountId', 'agentId', 'conversationId', 'includeContext', 'language', 'model', 'prompt']);
    expect(chosenOptions({ quick: false, effort: '', dependsOn: [], plugins: [], forTask: false })).toEqual({});
    // An option never replaces the message's own fields.
    const chosen = runArguments({ conversationId: 'c1', agent: null, prompt: 'Hi', options: { effort: 'high', dependsOn: ['t1'], branch: 'm1' } });
    expect(chosen).toMatchObject({ conversationId: 'c1', prompt: 'Hi', effort: 'high', dependsOn: ['t1'], branch: 'm1' });
  });

  it('reach create_run from the composer and show on the run', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: chats(), tasks: [earlier, other] } });
    await start(root());
    fireEvent.click(await screen.findByText('Older chat'));
    await within(await screen.findByRole('log', { name: 'Messages' })).findByText('An answer');
    // A key account takes no files: the composer says so before any is attached.
    expect((screen.getByRole('button', { name: 'Attach files' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/attachments need a Codex, Claude Code or ACP agent account/)).toBeTruthy();
    const more = screen.getByTestId('run-options');
    fireEvent.click(within(more).getByText('More options'));
    fireEvent.change(within(more).getByLabelText('Effort'), { target: { value: 'high' } });
    fireEvent.change(within(more).getByLabelText('Route as'), { target: { value: 'review' } });
    fireEvent.change(within(more).getByLabelText('Continue from a run'), { target: { value: 'done1' } });
    fireEvent.click(within(more).getByLabelText('Ada: Collect the figures'));
    fireEvent.click(await within(more).findByLabelText('github@official'));
    fireEvent.click(within(more).getByLabelText('Switch the tools on for this task only'));
    fireEvent.click(within(more).getByLabelText('Search my imported chat history for this request'));
    // The account says plainly that it passes the plugins over.
    expect(within(more).getByRole('status').textContent).toContain('this account ignores them');
    expect(within(more).getByText('More options (7 chosen)')).toBeTruthy();
    // Branching from the first question.
    fireEvent.click(screen.getAllByRole('button', { name: 'Branch from here' })[0]);
    expect(screen.getByTestId('branch-chip').textContent).toContain('First question');
    fireEvent.input(screen.getByRole('textbox', { name: 'Message' }), { target: { value: 'Go on' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(backend.calls('create_run')).toHaveLength(1));
    expect(backend.calls('create_run')[0].args).toMatchObject({
      conversationId: 'c1',
      prompt: 'Go on',
      effort: 'high',
      routeRole: 'review',
      continueFrom: 'done1',
      dependsOn: ['open1'],
      plugins: ['github@official'],
      forTask: true,
      includeHistory: true,
      branch: 'm1',
    });
    expect(backend.calls('create_run')[0].args.quick).toBeUndefined();
    const card = await screen.findByRole('article', { name: 'Waiting for your approval' });
    const facts = card.querySelector('.facts')!;
    expect(facts.textContent).toContain('High');
    expect(facts.textContent).toContain('Review');
    expect(facts.textContent).toContain('Ada: Draft the plan');
    expect(facts.textContent).toContain('Ada: Collect the figures');
    // What is approved, as frozen when the request was prepared.
    expect((await within(card).findByTestId('approval-action')).textContent).toBe('What it will do: Answer only: Go on');
    expect(within(card).getByTestId('approval-sent').textContent).toContain('Frozen: Go on');
    // The next message starts plain again.
    await waitFor(() => expect(screen.queryByTestId('branch-chip')).toBeNull());
    expect(within(screen.getByTestId('run-options')).getByText('More options')).toBeTruthy();
  });

  it('say before sending when an option will be passed over', () => {
    workspaceData.value = { ...emptyWorkspace, accounts: [account, codex] as never };
    const onCodex = { ...agent, accountId: 'k2' };
    const cases: [Parameters<typeof optionNotes>, RunTextKey[]][] = [
      [[{ quick: true }, onCodex, 0, false], []],
      [[{ quick: true }, onCodex, 1, false], ['quickWithFiles']],
      [[{ quick: true }, onCodex, 0, true], ['quickNotFirst']],
      [[{ quick: true }, agent, 0, false], ['quickNotHonoured']],
      [[{ plugins: ['p'] }, { ...onCodex, permission: 'work' }, 0, true], []],
      [[{ plugins: ['p'] }, onCodex, 0, true], ['pluginsNotHonoured']],
      [[{ plugins: ['p'] }, { ...agent, permission: 'full' }, 0, true], ['pluginsNotHonoured']],
    ];
    for (const [args, notes] of cases) expect(optionNotes(...args), JSON.stringify(args[0])).toEqual(notes);
  });

  it('are shown from a stored record of any shape', () => {
    expect(runOptionFacts({ id: 't', status: 'queued', effort: 7, dependsOn: 'x', plugins: [{ name: 'a' }, 3, 'b'] } as never).map((f) => f.value)).toEqual(['a, b']);
    expect(runOptionFacts({ id: 't', status: 'queued', routeRole: 'planning' })).toEqual([]);
    // The files the run gets and a request without the chat's context.
    expect(
      runOptionFacts({ id: 't', status: 'waiting-approval', includeContext: false, attachments: [{ name: 'plan.pdf', path: '/x' }, 'odd', { name: 'photo.jpg' }] } as never),
    ).toEqual([
      { label: 'Chat context', value: 'Left out' },
      { label: 'Attached files', value: 'plan.pdf, photo.jpg' },
    ]);
  });
});

describeLocaleTables('run option texts', areaTables('runs'));
