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
        "Escolha {addAccount} e como chega ao modelo: a chave API de um serviço, um modelo local ou um programa de agente instalado neste computador.",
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
    "modes": {
      "c": "start",
      "t": "Até onde um agente pode ir",
      "k": "modo permissão leitura trabalho cópia ponto de restauro rápida",
      "s": [
        "Cada execução trabalha num modo: só responde, lê a pasta do projeto, edita ficheiros na pasta de trabalho ou trabalha numa cópia privada da pasta.",
        "O modo segue a definição {agentPermission} do agente; o cartão de aprovação de uma execução mostra-o antes de começar.",
        "Antes de uma execução editar ficheiros, o Velmar cria um ponto de restauro da pasta; numa cópia privada vê as alterações e aplica-as você mesmo.",
        "Para uma pergunta curta, abra {moreOptions} sob a mensagem e marque {quickAnswer}: o agente responde só a partir da conversa."
      ]
    },
    "look": {
      "c": "start",
      "t": "Mudar o aspeto e o idioma",
      "k": "tema escuro claro aspeto idioma ícones compacto",
      "s": [
        "Abra {settings} e encontre {appearance}.",
        "Escolha {themeSystem}, {themeLight} ou {themeDark}; a janela muda de imediato.",
        "Em {language}, escolha um dos nove idiomas. Os agentes também lhe respondem no seu idioma.",
        "Marque {compactNavigation} para manter a barra estreita."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Orientar-se na janela",
      "k": "navegação barra atalho teclado pesquisa ctrl lista",
      "s": [
        "A barra à esquerda leva a cada ecrã, de {dashboard} e {chats} até {settings} e {help}.",
        "Ctrl+K leva a {searchChats}; Ctrl+N começa uma nova conversa.",
        "Numa janela estreita, a lista ao lado de um ecrã recolhe-se; o botão da lista no cabeçalho do ecrã trá-la de volta.",
        "Em {settings}, o campo de pesquisa no topo encontra uma definição pelo nome."
      ]
    },
    "reception": {
      "c": "start",
      "t": "A sua página inicial",
      "k": "painel início saudação preços onomástico feriado",
      "s": [
        "Abra {dashboard} para uma saudação e o que escolheu ver: preços de criptomoedas ou ações, o dia onomástico e os feriados, e o resumo do dia do KivoBot.",
        "Escolha o que mostra em {settings}, em {dashboardSettings}; {refresh} volta a carregar tudo.",
        "Um valor que não foi possível obter di-lo e mostra o último conhecido."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Escrever a um agente enquanto trabalha",
      "k": "orientar em curso acrescentar mensagem enquanto",
      "s": [
        "Enquanto uma execução trabalha, escreva no campo da mensagem como de costume e envie.",
        "A mensagem vai para a tarefa em curso e a conversa indica que foi passada; o agente tem-na em conta ao continuar.",
        "Para terminar antes a execução, escolha {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Enviar imagens e ficheiros",
      "k": "anexo ficheiro imagem colar largar pdf",
      "s": [
        "Escolha {attachFiles} junto ao campo da mensagem, largue ficheiros na conversa ou cole uma imagem.",
        "Os ficheiros a enviar aparecem acima do campo; retire um com a sua cruz.",
        "Os anexos precisam de um agente cuja conta seja Codex, Claude Code ou um agente ACP; caso contrário, o botão diz porque está desativado.",
        "As imagens que um agente cria aparecem em {generatedImages}; {fileReveal} mostra um ficheiro onde está no disco."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Ditar em vez de escrever",
      "k": "ditado voz fala microfone transcrever gravação",
      "s": [
        "Transfira uma vez o modelo de voz: {settings}, {speech}, {speechDownload}.",
        "Numa conversa, escolha {dictate}, fale e pare: o texto vai para o campo da mensagem para o rever.",
        "{transcribeRecording} transforma um ficheiro de som em texto e anexa a transcrição."
      ],
      "n": "A fala é reconhecida neste computador; nenhuma gravação sai dele."
    },
    "web-research": {
      "c": "chat",
      "t": "Deixar um agente pesquisar na web",
      "k": "web pesquisa internet páginas investigação navegador",
      "s": [
        "Abra {agents}, escolha o agente e confirme que {toolWeb} está ativo em {agentTools}.",
        "Peça na conversa o que deve procurar; o seu cartão lista as páginas que leu.",
        "Para páginas onde é preciso clicar ou iniciar sessão, dê-lhe o seu próprio navegador."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Escolher o modelo que responde",
      "k": "modelo conta esforço encaminhamento raciocínio papel",
      "s": [
        "Uma conversa responde com a conta e o modelo do seu agente; mude-os em {agents}.",
        "Para uma mensagem, abra {moreOptions}: {effort} define quanto o modelo pensa, {routeAs} deixa o encaminhamento escolher conta e modelo.",
        "Um agente cuja conta é {automatic} segue {routing} em {settings}: que conta e modelo servem o planeamento, a revisão e os outros papéis."
      ]
    },
    "context": {
      "c": "chat",
      "t": "O que o agente guarda de uma conversa",
      "k": "contexto resumo conversa longa tokens ramificar mensagem anterior",
      "s": [
        "Abra {contextTitle} acima do campo da mensagem: aí vê quantas mensagens vão com o próximo pedido e o que o resumo cobre.",
        "Uma conversa longa recebe um resumo por si; {summarizeNow} cria um de imediato.",
        "Para continuar a partir de uma mensagem anterior, escolha {branchHere} nela; as mensagens seguintes ficam, mas não vão com o pedido.",
        "Os resumos automáticos desativam-se em {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Pare uma execução ou tente de novo",
      "k": "parar cancelar repetir execução falha",
      "s": [
        "Enquanto um agente trabalha, o seu cartão na conversa mostra o que faz, o tempo e os tokens.",
        "{stop} termina logo a execução; o que já fez fica na conversa.",
        "Uma execução falhada mostra o motivo tal como o serviço o deu; envie a mensagem de novo ou dê ao agente outra conta em {agents}."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Aprovar o que um agente quer fazer",
      "k": "aprovar rejeitar permissão permitir ferramenta perguntar",
      "s": [
        "Uma execução que precisa da sua aprovação espera na conversa com o modo, o modelo, a conta e o pedido: escolha {approve} ou {reject}.",
        "Quando um agente em curso pede uma ferramenta, escolha {allowOnce}, {allowAlways} ou {deny}; as ferramentas sempre permitidas constam das definições do agente.",
        "Marque {autoApprove} num agente só se as suas execuções puderem começar sem si."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Trabalhar com uma resposta",
      "k": "resposta copiar código detalhes alterações aplicar descartar restaurar exportar",
      "s": [
        "{copyAnswer} e {copyCode} põem o texto na área de transferência.",
        "{runDetails} mostra a atividade, o registo e os tokens da execução.",
        "Se o agente alterou ficheiros, as alterações são listadas: {mergeChanges} ou {discardChanges} para trabalho numa cópia, {revertChanges} para voltar ao ponto de restauro.",
        "{exportChat} guarda a conversa inteira num ficheiro."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Dar a um agente o seu próprio navegador",
      "k": "navegador chromium páginas web sessão separadores transferências",
      "s": [
        "Instale um navegador da família Chromium neste computador se não houver nenhum.",
        "Abra {agents}, escolha o agente e encontre {agentBrowser}. A primeira execução que precisa do navegador instala a sua ferramenta.",
        "{agentBrowserOpen} mostra os seus separadores ao lado da conversa, onde pode iniciar sessão numa página por ele.",
        "Escolha para onde vão os seus ficheiros em {browserDownloads}."
      ],
      "n": "O navegador do agente é dele, separado daquele que você usa."
    },
    "create-agent": {
      "c": "agents",
      "t": "Crie um agente",
      "k": "agente novo permissão modelo instruções",
      "s": [
        "Abra {agents} e escolha {newAgent}.",
        "Dê-lhe um nome, escolha a conta e o modelo e escreva as instruções.",
        "Escolha o que pode fazer: só responder, ler a pasta de trabalho ou alterar ficheiros depois da sua aprovação."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Dar uma cara a um agente",
      "k": "avatar imagem cara desenhado animado",
      "s": [
        "Abra {agents} e escolha o agente.",
        "Em {avatar}, escolha um dos avatares desenhados, uma imagem sua ou a primeira letra do nome dele.",
        "Guarde: o avatar aparece nas listas e junto às suas mensagens."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Definir o que um agente pode fazer",
      "k": "permissão leitura perguntar trabalho total ferramentas programas permitidos",
      "s": [
        "Abra {agents}, escolha o agente e defina {agentPermission}: só leitura, perguntar antes de cada ferramenta, trabalhar na sua pasta ou total.",
        "Em {agentTools}, desative o que não deve ser oferecido às suas execuções.",
        "{approvedPrograms} lista os programas que pode executar na sua pasta de trabalho; {addProgram} acrescenta um.",
        "{alwaysAllow} contém as ferramentas que usa sem perguntar."
      ],
      "n": "Os programas aprovados correm confinados à pasta de trabalho, sem rede."
    },
    "personality": {
      "c": "agents",
      "t": "Dar a um agente um papel e um estilo",
      "k": "personalidade papel estilo tom descrever rascunho",
      "s": [
        "Abra {agents} e escolha o agente.",
        "Escreva a sua {agentRole} e a sua {agentPersonality}: como deve trabalhar e soar.",
        "Para um agente novo, {describeAgent} deixa uma conta ligada do Claude Code ou do Codex redigir estes campos a partir de poucas palavras."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Usar os seus próprios plugins e ferramentas",
      "k": "plugins competências conectores mcp servidores de ferramentas claude codex configuração",
      "s": [
        "{settings}, {pluginsList} lista o que configurou no seu próprio Claude Code e Codex; {pluginsInstall} acrescenta um plugin do mercado oficial.",
        "Num agente, marque {agentPersonalSetup}; {agentPlugins} mostra que plugins as suas execuções carregam.",
        "Programas seus que falam o Model Context Protocol acrescentam-se em {settings}, {toolServers}, para os agentes que escolher."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Pôr uma equipa de agentes a trabalhar em conjunto",
      "k": "equipa líder membros objetivo juniores delegar",
      "s": [
        "Numa conversa, escolha {startTeam}, escreva o objetivo e escolha um líder e de um a três membros.",
        "Veja na pré-visualização o que os membros podem fazer e ver e depois {teamConfirm}.",
        "O líder planeia, os membros fazem a sua parte e o líder verifica o resultado; {cancelTeam} para-a.",
        "Um agente também pode passar trabalho a até três {juniors} definidos nas suas definições."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Manter os planos de um agente",
      "k": "plano planos versões propostas markdown",
      "s": [
        "Numa conversa, {plans} mostra os planos do seu agente; o agente guarda lá um quando pede um plano.",
        "{planNew} escreve um você mesmo; {planSave} guarda a alteração e a versão anterior.",
        "Abra uma versão anterior e escolha {planRestore} para voltar a ela.",
        "{proposals} reúne o que os agentes propõem, como uma tarefa regular ou uma competência: em cada uma, escolha {proposalAccept} ou rejeite-a."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Dar a um agente um conjunto de competências pronto",
      "k": "pacote de papel competências escritor revisor investigador",
      "s": [
        "Abra {agents}, escolha o agente e encontre {rolePacks}.",
        "Escolha um pacote, como {rolePackWriter}, {rolePackReviewer} ou {rolePackResearcher}, e veja {rolePackPreview}.",
        "Escolha {rolePackApply}; um agente tem no máximo oito competências, por isso retire algumas primeiro se o pacote não couber."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Crie um projeto e dê-lhe um ícone",
      "k": "projeto pasta ícone instruções",
      "s": [
        "Abra {projects} e escolha {newProject}.",
        "Dê-lhe um nome e ligue uma pasta de trabalho se as conversas devem trabalhar com ficheiros.",
        "Um projeto cujo nome corresponde a um motivo conhecido recebe o ícone sozinho; caso contrário escolha um dos oferecidos."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Explicar um projeto aos agentes",
      "k": "projeto instruções ficha decisões marca",
      "s": [
        "Abra {projects}, escolha o projeto e escreva {projectInstructions}: o que cada agente deve saber ali.",
        "A {projectCard} reúne o tema do projeto, as decisões-chave, o trabalho atual e as regras da marca; {projectCardSave}.",
        "Os agentes só podem propor alterações à ficha; aceite-as ou descarte-as por baixo dela."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "Trabalhar numa pasta na nuvem",
      "k": "nuvem unidade pasta sincronização pasta de trabalho",
      "s": [
        "Abra {settings} e encontre {workFolder}.",
        "Em {cloudDrives} são listadas as pastas na nuvem encontradas neste computador; escolha a que quer usar.",
        "Ou use {workFolderChoose} e {workFolderPreview}, leia o que indica, confirme e escolha {workFolderApply}."
      ],
      "n": "O Velmar só olha para estas pastas; nunca contacta os serviços na nuvem."
    },
    "files-window": {
      "c": "projects",
      "t": "Encontrar os ficheiros de um projeto",
      "k": "ficheiros pasta anexos terminal navegador abrir",
      "s": [
        "Abra {files}: cada projeto lista a sua pasta, a pasta de trabalho e os ficheiros anexados às suas conversas, dos mais recentes para os mais antigos.",
        "{filesAdd} traz ficheiros para o projeto; {filesOpenFolder} e {filesWorkFolder} abrem-nos no gestor de ficheiros.",
        "{filesTerminal} abre lá um terminal; {filesBrowse} abre uma página servida pela pasta de trabalho, como http://localhost:3000."
      ],
      "n": "Um ficheiro que poderia correr como programa é mostrado na sua pasta em vez de ser aberto."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Ferramentas de programação de um projeto",
      "k": "git terminal vscode código programador ramo commits",
      "s": [
        "Abra {projects} e escolha um projeto com pasta.",
        "Em {devTools}: {devToolsTerminal}, {devToolsFiles} ou {devToolsVscode}.",
        "{devToolsGit} mostra o ramo, os ficheiros alterados e os últimos commits."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Usar a sua subscrição através de um programa de agente",
      "k": "subscrição claude code codex gemini sessão programa plano",
      "s": [
        "Instale o programa de agente (Claude Code, Codex ou Gemini CLI) neste computador.",
        "Abra {accounts}, escolha {addAccount} e o programa em {agentPrograms}.",
        "Escolha a sessão do próprio programa neste computador ou uma separada e depois {signIn} ou {signInTerminal}.",
        "Terminada a sessão, escolha {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Ligue um serviço com uma chave API",
      "k": "api chave serviço ligar",
      "s": [
        "Abra {accounts} e escolha {addAccount}.",
        "Escolha o serviço, cole a chave e guarde.",
        "A conta mostra os modelos do serviço; um agente usa depois um deles."
      ],
      "n": "A chave pode ser trocada mais tarde; a antiga não é mostrada."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Usar um modelo neste computador",
      "k": "local ollama offline modelo servidor privado",
      "s": [
        "Inicie o Ollama ou outro servidor de modelos local neste computador.",
        "Abra {accounts}, escolha {addAccount} e depois {serviceOllama} ou {serviceLocal}.",
        "Verifique o endereço, guarde e escolha para um agente um dos modelos indicados."
      ],
      "n": "O modo {modeEconomy} da secção {routing} tenta primeiro as contas locais do Ollama."
    },
    "limits": {
      "c": "accounts",
      "t": "Limites e consumo de uma conta",
      "k": "limites plano consumo tokens quota alternativa saldo",
      "s": [
        "Abra {accounts} e escolha a conta: mostra os tokens dos últimos 30 dias, e tokens e execuções por dia.",
        "Em {accountPlan}, {refreshMetadata} mostra quanto de cada limite foi usado e quando é reposto.",
        "Dê a um agente {fallback} para que as suas execuções continuem com outra conta quando uma atingir um limite."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Quando uma sessão expirou",
      "k": "sessão expirada renovar desligada entrar de novo",
      "s": [
        "Uma conta cuja sessão expirou mostra {statusDisconnected}, e uma conversa que a usa di-lo com uma ligação para a conta.",
        "Abra a conta e escolha {signIn} ou {signInTerminal}.",
        "Depois, escolha {checkConnection} e envie a mensagem de novo."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Ligar correio, GitHub e programas",
      "k": "correio imap github ligações servidores de ferramentas programas aplicações",
      "s": [
        "{settings}, {mailChannel}: uma caixa de correio que os seus agentes podem ler e pesquisar e onde guardam rascunhos; nada é enviado.",
        "{connections}: dados do GitHub só de leitura, para um agente num projeto, através do seu próprio programa gh.",
        "{localTools}: programas de que os agentes precisam com frequência, verificados e instalados com a sua aprovação."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Descreva o seu negócio uma vez",
      "k": "negócio perfil empresa tom voz",
      "s": [
        "Abra {settings} e encontre {businessProfile}.",
        "Escreva quem é, o que oferece e como quer soar.",
        "Os agentes que escrevem por si recebem esta descrição com a tarefa."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Fazer os agentes escrever com a sua voz",
      "k": "voz tom palavras estilo exemplos formal marca",
      "s": [
        "Em {settings}, {businessProfile}, preencha o tom, as palavras que usa, as que evita e exemplos dos seus próprios textos.",
        "Escolha como tratar os clientes e o que nunca deve ser dito ou prometido e depois {businessSave}.",
        "Para as publicações de um projeto, a secção {brandKit} em {media} acrescenta cores, logótipo, idioma e hashtags."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Guardar contactos profissionais",
      "k": "contactos pessoas csv vcard empresa email",
      "s": [
        "Abra {organiser} e escolha {contacts}.",
        "{contactNew} acrescenta uma pessoa; {contactsImport} traz uma lista de um ficheiro CSV ou vCard.",
        "Os agentes veem os contactos quando um pedido fala de pessoas a quem escrever."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Promover o seu negócio com publicações",
      "k": "marketing publicações redes sociais publicar canal multimédia ritmo",
      "s": [
        "Importe as imagens e vídeos do projeto em {media} com {mediaImport}. No agente que deve escrever as publicações, marque: {agentMarketing}.",
        "Em {publishing}, {addChannel}; os agentes propõem então publicações para ele no fim das respostas.",
        "Reveja cada publicação e escolha {pubApprove}; antes disso nada sai, a não ser que o canal publique sozinho.",
        "A secção {postingRhythm} em {media} fixa os espaços semanais que o agente de marketing preenche."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Ponha um agente a trabalhar segundo um horário",
      "k": "agendamento automação resumo notícias modelo retomar fim hora",
      "s": [
        "Abra {automation} e escolha {newSchedule}.",
        "Escolha o agente e as horas e dias, ou um modelo como o resumo da manhã ou o resumo de notícias.",
        "Defina um fim se deve parar sozinho, confirme e guarde.",
        "Um agendamento terminado oferece {resume}; se o fim já passou, escolha um novo fim ou nenhum."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Mandar verificar cada resposta",
      "k": "verificação teste comando conselheiro revisão alternativa",
      "s": [
        "Abra {agents}, escolha o agente e encontre {runSettings}.",
        "Um {testCommand}, como npm test, corre depois das alterações do agente; a execução diz se as verificações passaram.",
        "Um {advisor}, um agente que só lê, revê cada resposta com a sua própria conta.",
        "{isolated} mantém as alterações à parte até as aplicar."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Vigiar alterações em páginas web",
      "k": "vigiar páginas alteração monitorizar intervalo site",
      "s": [
        "Abra {automation}, escolha {newSchedule} e depois {kindWatch}.",
        "Indique as {watchedPages}, um endereço por linha, e os minutos entre verificações.",
        "O agente só começa quando uma página mudou; o histórico diz quando nada tinha mudado."
      ],
      "n": "Só são lidas páginas públicas: nunca uma da sua própria rede ou deste computador."
    },
    "news": {
      "c": "automation",
      "t": "Receber um resumo de notícias",
      "k": "notícias rss atom feeds resumo manhã",
      "s": [
        "Abra {automation}, escolha {newSchedule} e ponha {preset} em {presetNews}.",
        "Indique de um a vinte endereços RSS ou Atom e quantas horas para trás podem ir as notícias.",
        "O Velmar lê os feeds ele próprio e entrega as notícias ao agente; {presetBriefing} resume antes o seu dia."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Passar o trabalho de um agente para o seguinte",
      "k": "fluxo passos aprovação cadeia",
      "s": [
        "Abra {automation}, escolha {workflows} e {newWorkflow}.",
        "{addAgentStep} para cada agente e a sua tarefa; {addApprovalStep} onde quiser verificar o trabalho.",
        "{workflowSave} e depois {workflowStart}. Num passo de aprovação, leia o resultado e escolha {workflowApprove} ou {workflowReject}.",
        "Um fluxo também pode começar sozinho todos os dias a uma hora fixa."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Ensinar competências a um agente",
      "k": "competências competência pasta instruções revistas",
      "s": [
        "Abra {agents}, escolha o agente e encontre {skills}.",
        "Marque as competências incluídas que pode usar e escolha {saveSkills}; lê uma competência por inteiro quando uma tarefa lhe corresponde.",
        "{nativeSkills} aceita uma pasta com um SKILL.md para uma conta Codex ou Claude Code; só os ficheiros que reviu são usados."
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
    "calendar": {
      "c": "organize",
      "t": "Subscrever um calendário",
      "k": "calendário eventos ical webcal subscrever agenda",
      "s": [
        "Abra {organiser} e escolha {calendars}.",
        "Cole o endereço privado do calendário (https ou webcal), escolha {calTry} e depois {calAdd}.",
        "São mostrados os próximos 14 dias; os agentes veem os seus eventos nos resumos e nas sugestões."
      ],
      "n": "O Velmar só lê o calendário; nunca o altera."
    },
    "templates": {
      "c": "organize",
      "t": "Reutilizar o que preparou uma vez",
      "k": "modelo reutilizar predefinição exportar importar ficheiro",
      "s": [
        "O campo {preset} de um agendamento preenche uma tarefa pronta: {presetBriefing}, {presetNews} ou {presetSuggest}; altere-a à vontade.",
        "{workflowExport} guarda um fluxo num ficheiro; {workflowImport} lê-o de volta, aqui ou noutro computador.",
        "A secção {postingRhythm} de um projeto parte de um modelo de espaços semanais."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Dar os seus documentos aos agentes",
      "k": "conhecimento documentos pdf word texto passagens",
      "s": [
        "Abra {organiser} e escolha {knowledge}.",
        "{docAdd}: PDF, Word, texto, Markdown, CSV, JSON ou HTML, para um projeto ou para todos.",
        "Os agentes usam as passagens que servem um pedido; retirar um documento deixa o ficheiro onde está."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Ideias e diário",
      "k": "ideias diário dia nota execuções",
      "s": [
        "Em {organiser}, {ideas} guarda as suas ideias: escreva uma e escolha {ideasAdd}.",
        "{journal} mostra de cada dia as execuções, os agentes e os projetos, com uma nota sua para o dia."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Manter um quadro de visão",
      "k": "visão quadro objetivos imagens cartões colagem",
      "s": [
        "Abra {vision} e escolha {visionNew}.",
        "{visionAddCard}: uma imagem, uma ligação, uma citação, uma nota, um objetivo ou cores. Cole ou largue imagens no quadro.",
        "Escreva uma descrição de estilo que os agentes seguem e, se quiser, mostre o quadro no cartão do dia."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Ver como correu o trabalho",
      "k": "estatísticas execuções tokens falhadas agentes modelos",
      "s": [
        "Abra {stats} e escolha o {statsPeriod}.",
        "Conta execuções terminadas e falhadas e tokens, por dia, hora e dia da semana, e por agente, projeto, modelo e conta.",
        "Cada gráfico pode ser mostrado como tabela."
      ]
    },
    "office": {
      "c": "data",
      "t": "Ver o que os seus agentes estão a fazer",
      "k": "escritório a trabalhar agora em curso atividade diário",
      "s": [
        "Em {chats}, uma execução a trabalhar mostra o seu cartão com o que está a fazer, o tempo e os tokens.",
        "{runDetails} mostra cada passo da sua atividade e o seu registo.",
        "{organiser}, {journal} lista as execuções de cada dia; {stats} resume-as."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Avisos no ambiente de trabalho",
      "k": "notificações aviso ambiente de trabalho aprovação terminado",
      "s": [
        "Quando a janela não está à frente, o Velmar mostra um aviso quando uma execução espera a sua aprovação ou precisa de si, e quando um agendamento terminou ou não conseguiu começar.",
        "Clique no aviso: a janela abre a conversa ou o ecrã a que se refere."
      ]
    },
    "import": {
      "c": "data",
      "t": "Traga conversas de outro serviço",
      "k": "importar exportar conversas arquivo projeto",
      "s": [
        "Abra {settings}, encontre {importChats} e escolha um ou mais ficheiros de exportação.",
        "Cada ficheiro é examinado primeiro e mostra o que contém; escolha o que vai ser lido.",
        "Antes de importar, escolha um projeto para cada conversa, ou um para todas, e confirme."
      ],
      "n": "Só as conversas são importadas; o resto fica no arquivo original."
    },
    "history": {
      "c": "data",
      "t": "Encontrar uma conversa anterior",
      "k": "histórico pesquisa arquivo etiquetas filtro conversas antigas",
      "s": [
        "Em {chats}, escreva em {searchChats}; os {filters} restringem por agente, projeto, tipo e datas.",
        "{archiveChat} tira uma conversa da lista; {archivedOnly} volta a encontrá-la. {addTag} etiqueta conversas.",
        "As conversas anteriores que um agente pode pesquisar definem-se em {agentHistory}; para um só pedido, marque em {moreOptions}: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "O que o Velmar recorda",
      "k": "memória notas lembrar agente desatualizada",
      "s": [
        "Abra {organiser} e escolha {memory}.",
        "{memoryAdd}: escreva o que os agentes devem ter presente, para um projeto ou partilhado com todos.",
        "As notas guardadas por um agente estão marcadas; edite ou apague qualquer uma."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Bloquear o Velmar",
      "k": "bloqueio palavra-passe privacidade inatividade segurança",
      "s": [
        "Abra {settings} e encontre {appLock}.",
        "Ative-o: o Velmar passa a arrancar bloqueado e pede a palavra-passe do sistema.",
        "Escolha ao fim de quantos minutos de inatividade bloqueia, ou use {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Cópias de segurança e restauro",
      "k": "cópia segurança restaurar",
      "s": [
        "Abra {settings} e encontre {backups}.",
        "Faça uma cópia agora ou deixe a aplicação fazer cópias automáticas.",
        "Um restauro mostra primeiro o que a cópia contém e só depois substitui o espaço de trabalho."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Usar o Velmar no telemóvel",
      "k": "telemóvel telefone emparelhar qr tailscale remoto",
      "s": [
        "Abra {settings}, encontre {phoneAccess} e ative-o.",
        "Escolha {pairRelay} ou {pairTailscale}, leia o código QR com o telemóvel e introduza o código.",
        "Os telemóveis emparelhados são listados; revogue um e deixa de conseguir chegar ao Velmar."
      ],
      "n": "Um código de emparelhamento serve uma vez, durante 10 minutos."
    },
    "problems": {
      "c": "data",
      "t": "Quando algo corre mal",
      "k": "problema apoio relatório erro comentários",
      "s": [
        "Abra {settings} e encontre {helpSection}.",
        "{supportReport} mostra factos sobre este computador e a área de trabalho sem o seu conteúdo; guarde-o ou anexe-o.",
        "{reportProblem}: descreva o que aconteceu e anexe ficheiros se ajudarem; {problemReview} mostra exatamente o que sai do seu computador antes do envio."
      ]
    }
  }
};
