import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Primeiros passos",
    "chat": "Conversas e mensagens",
    "agents": "Agentes",
    "projects": "Projetos e ficheiros",
    "accounts": "Contas e ligações",
    "business": "Negócio e comunicação",
    "automation": "Automação",
    "organize": "Organizar o trabalho",
    "data": "Dados, segurança e apoio"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Adicione a sua primeira conta",
      "k": "conta chave serviço programa ligar início",
      "s": [
        "Abra {accounts} na barra à esquerda.",
        "Escolha Adicionar conta e como chega ao modelo: a chave API de um serviço, um modelo local ou um programa de agente instalado neste computador.",
        "Preencha o que o formulário pede e guarde. A conta é verificada logo e mostra os seus modelos."
      ],
      "n": "As chaves ficam cifradas no espaço de trabalho e nunca voltam a ser mostradas por inteiro."
    },
    "first-task": {
      "c": "start",
      "t": "Dê a um agente a primeira tarefa",
      "k": "agente conversa tarefa mensagem enviar",
      "s": [
        "Abra {agents} e crie um agente: nome, conta e o que pode fazer.",
        "Abra {chats}, comece uma nova conversa com ele e escreva o que precisa. Enter envia; Shift+Enter acrescenta uma linha.",
        "Uma execução que quer alterar ficheiros ou executar programas espera primeiro pela sua aprovação."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Pare uma execução ou tente de novo",
      "k": "parar cancelar repetir execução falha",
      "s": [
        "Enquanto um agente trabalha, o seu cartão na conversa mostra o que faz, o tempo e os tokens.",
        "Parar termina logo a execução; o que já fez fica na conversa.",
        "Uma execução falhada mostra o motivo tal como o serviço o deu; envie a mensagem de novo ou mude a conta nas opções da execução."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Crie um agente",
      "k": "agente novo permissão modelo instruções",
      "s": [
        "Abra {agents} e escolha Novo agente.",
        "Dê-lhe um nome, escolha a conta e o modelo e escreva as instruções.",
        "Escolha o que pode fazer: só responder, ler a pasta de trabalho ou alterar ficheiros depois da sua aprovação."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Crie um projeto e dê-lhe um ícone",
      "k": "projeto pasta ícone instruções",
      "s": [
        "Abra {projects} e escolha Novo projeto.",
        "Dê-lhe um nome e ligue uma pasta de trabalho se as conversas devem trabalhar com ficheiros.",
        "Um projeto cujo nome corresponde a um motivo conhecido recebe o ícone sozinho; caso contrário escolha um dos oferecidos."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Ligue um serviço com uma chave API",
      "k": "api chave serviço ligar",
      "s": [
        "Abra {accounts}, escolha Adicionar conta e depois Chave API.",
        "Escolha o serviço, cole a chave e guarde.",
        "A conta mostra os modelos do serviço; um agente usa depois um deles."
      ],
      "n": "A chave pode ser trocada mais tarde; a antiga não é mostrada."
    },
    "business-profile": {
      "c": "business",
      "t": "Descreva o seu negócio uma vez",
      "k": "negócio perfil empresa tom voz",
      "s": [
        "Abra {settings} e encontre Perfil da empresa.",
        "Escreva quem é, o que oferece e como quer soar.",
        "Os agentes que escrevem por si recebem esta descrição com a tarefa."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Ponha um agente a trabalhar segundo um horário",
      "k": "agendamento automação resumo notícias modelo retomar fim hora",
      "s": [
        "Abra {automation} e escolha Novo agendamento.",
        "Escolha o agente e as horas e dias, ou um modelo como o resumo da manhã ou o resumo de notícias.",
        "Defina um fim se deve parar sozinho, confirme e guarde.",
        "Um agendamento terminado oferece Retomar; se o fim já passou, escolha um novo fim ou nenhum."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Tarefas e ideias no Organizador",
      "k": "organizador tarefas ideias calendário",
      "s": [
        "Abra {organiser} para ver as tarefas em aberto, as ideias e o calendário.",
        "Acrescente uma tarefa ou ideia à lista; os agentes com um agendamento de sugestões recebem as que estão em aberto."
      ]
    },
    "import": {
      "c": "data",
      "t": "Traga conversas de outro serviço",
      "k": "importar exportar conversas arquivo projeto",
      "s": [
        "Abra {settings}, encontre Importar conversas e escolha um ou mais ficheiros de exportação.",
        "Cada ficheiro é examinado primeiro e mostra o que contém; escolha o que vai ser lido.",
        "Antes de importar, escolha um projeto para cada conversa, ou um para todas, e confirme."
      ],
      "n": "Só as conversas são importadas; o resto fica no arquivo original."
    },
    "backups": {
      "c": "data",
      "t": "Cópias de segurança e restauro",
      "k": "cópia segurança restaurar",
      "s": [
        "Abra {settings} e encontre Cópias de segurança.",
        "Faça uma cópia agora ou deixe a aplicação fazer cópias automáticas.",
        "Um restauro mostra primeiro o que a cópia contém e só depois substitui o espaço de trabalho."
      ]
    }
  }
};
