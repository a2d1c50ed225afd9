import type { HelpTable } from './types';

export const help: HelpTable = {
  cats: {
    start: 'Getting started',
    chat: 'Chat and messages',
    agents: 'Agents',
    projects: 'Projects and files',
    accounts: 'Accounts and connections',
    business: 'Business and communication',
    automation: 'Automation',
    organize: 'Organising work',
    data: 'Data, security and support',
  },
  a: {
    'first-account': {
      c: 'start',
      t: 'Add your first account',
      k: 'account key service program connect start',
      s: [
        'Open {accounts} in the rail on the left.',
        'Choose Add account and pick how you reach the model: an API key of a service, a local model, or an agent program installed on this computer.',
        'Fill in what the form asks for and save. The account is checked at once and its models are listed.',
      ],
      n: 'Keys are kept encrypted in the workspace and never shown again in full.',
    },
    'first-task': {
      c: 'start',
      t: 'Give an agent its first task',
      k: 'agent chat task message send first',
      s: [
        'Open {agents} and make an agent: give it a name, an account and what it may do.',
        'Open {chats}, start a new chat with that agent and write what you need. Enter sends; Shift+Enter adds a line.',
        'A run that wants to change files or run programs waits for your approval first.',
      ],
    },
    'stop-retry': {
      c: 'chat',
      t: 'Stop a run or try again',
      k: 'stop cancel retry again run failed',
      s: [
        'While an agent works, its card in the chat shows what it is doing, the time and the tokens.',
        'Stop ends the run at once; what it did so far stays in the chat.',
        'A failed run shows the reason as the service gave it; send the message again or change the account in the run options.',
      ],
    },
    'create-agent': {
      c: 'agents',
      t: 'Make an agent',
      k: 'agent create new permission model instructions',
      s: [
        'Open {agents} and choose New agent.',
        'Give it a name, choose its account and model, and write its instructions.',
        'Choose what it may do: only answer, read the work folder, or change files after your approval.',
      ],
    },
    'create-project': {
      c: 'projects',
      t: 'Make a project and give it an icon',
      k: 'project folder icon create instructions',
      s: [
        'Open {projects} and choose New project.',
        'Name it and link a work folder if its chats should work on files.',
        'A project whose name fits a known motif gets its icon by itself; otherwise pick one of the icons offered.',
      ],
    },
    'api-key': {
      c: 'accounts',
      t: 'Connect a service with an API key',
      k: 'api key service connect endpoint',
      s: [
        'Open {accounts}, choose Add account and then API key.',
        'Choose the service, paste the key and save.',
        'The account lists the models the service offers; an agent then uses one of them.',
      ],
      n: 'A key can be replaced later; the old one is not shown.',
    },
    'business-profile': {
      c: 'business',
      t: 'Describe your business once',
      k: 'business profile company voice',
      s: [
        'Open {settings} and find Business profile.',
        'Write who you are, what you offer and how you like to sound.',
        'Agents that write for you get this description with their task.',
      ],
    },
    scheduled: {
      c: 'automation',
      t: 'Let an agent work on a schedule',
      k: 'schedule automation briefing news preset resume end time',
      s: [
        'Open {automation} and choose New schedule.',
        'Pick the agent and the times and days, or a preset such as the morning briefing or the news digest.',
        'Set an end if the schedule should stop by itself, confirm, and save.',
        'An ended schedule shows Resume; when its end has passed, choose a new end or none.',
      ],
    },
    todos: {
      c: 'organize',
      t: 'Keep tasks and ideas in the Organiser',
      k: 'organiser tasks todo ideas calendar',
      s: [
        'Open {organiser} to see your open tasks, ideas and calendar.',
        'Add a task or idea in its list; agents on a suggestion schedule get your open ones.',
      ],
    },
    import: {
      c: 'data',
      t: 'Bring in chats from another service',
      k: 'import export chats archive project',
      s: [
        'Open {settings}, find Import chats and choose one or more export files.',
        'Each file is looked at first and shows what it holds; pick the one to read.',
        'Before the import, choose a project for each chat, or one for all, and confirm.',
      ],
      n: 'Only conversations are imported; other parts stay in the original archive.',
    },
    backups: {
      c: 'data',
      t: 'Backups and restore',
      k: 'backup restore copy safety',
      s: [
        'Open {settings} and find Backups.',
        'Make a backup now or let the app keep automatic ones.',
        'A restore shows what the backup holds before it replaces the workspace.',
      ],
    },
  },
};
