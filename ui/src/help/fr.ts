import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Premiers pas",
    "chat": "Conversations et messages",
    "agents": "Agents",
    "projects": "Projets et fichiers",
    "accounts": "Comptes et connexions",
    "business": "Entreprise et communication",
    "automation": "Automatisation",
    "organize": "Organiser le travail",
    "data": "Données, sécurité et assistance"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Ajouter votre premier compte",
      "k": "compte clé service programme connecter début",
      "s": [
        "Ouvrez {accounts} dans la barre de gauche.",
        "Choisissez {addAccount} et la façon d’atteindre le modèle : la clé API d’un service, un modèle local ou un programme d’agent installé sur cet ordinateur.",
        "Remplissez le formulaire et enregistrez. Le compte est vérifié aussitôt et affiche ses modèles."
      ],
      "n": "Les clés sont gardées chiffrées dans l’espace de travail et ne sont plus jamais affichées en entier."
    },
    "first-task": {
      "c": "start",
      "t": "Donner à un agent sa première tâche",
      "k": "agent conversation tâche message envoyer",
      "s": [
        "Ouvrez {agents} et créez un agent : un nom, un compte et ce qu’il peut faire.",
        "Ouvrez {chats}, commencez une nouvelle conversation avec lui et écrivez ce qu’il vous faut. Entrée envoie ; Maj+Entrée ajoute une ligne.",
        "Une exécution qui veut modifier des fichiers ou lancer des programmes attend d’abord votre accord."
      ]
    },
    "modes": {
      "c": "start",
      "t": "Jusqu’où un agent peut aller",
      "k": "mode autorisation lecture travail copie point de restauration rapide",
      "s": [
        "Chaque exécution travaille dans un mode : elle répond seulement, elle lit le dossier du projet, elle modifie les fichiers du dossier de travail ou elle travaille dans une copie privée du dossier.",
        "Le mode suit le réglage {agentPermission} de l’agent ; la carte d’accord d’une exécution l’indique avant qu’elle commence.",
        "Avant qu’une exécution modifie des fichiers, Velmar crée un point de restauration du dossier ; dans une copie privée, vous voyez les changements et les appliquez vous-même.",
        "Pour une question courte, ouvrez {moreOptions} sous le message et cochez {quickAnswer} : l’agent répond à partir de la conversation seule."
      ]
    },
    "look": {
      "c": "start",
      "t": "Changer l’apparence et la langue",
      "k": "thème sombre clair apparence langue icônes compact",
      "s": [
        "Ouvrez {settings} et trouvez {appearance}.",
        "Choisissez {themeSystem}, {themeLight} ou {themeDark} ; la fenêtre change aussitôt.",
        "Sous {language}, choisissez l’une des neuf langues. Les agents vous répondent aussi dans votre langue.",
        "Cochez {compactNavigation} pour garder la barre étroite."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Se repérer dans la fenêtre",
      "k": "navigation barre raccourci clavier recherche ctrl liste",
      "s": [
        "La barre de gauche mène à chaque écran, de {dashboard} et {chats} jusqu’à {settings} et {help}.",
        "Ctrl+K mène à {searchChats} ; Ctrl+N commence une nouvelle conversation.",
        "Dans une fenêtre étroite, la liste à côté d’un écran se replie ; le bouton de liste en tête de l’écran la fait revenir.",
        "Dans {settings}, le champ de recherche en haut trouve un réglage par son nom."
      ]
    },
    "reception": {
      "c": "start",
      "t": "Votre page d’accueil",
      "k": "tableau de bord accueil salutation cours fête jour férié",
      "s": [
        "Ouvrez {dashboard} pour une salutation et ce que vous avez choisi d’y voir : les cours de cryptomonnaies ou d’actions, la fête du jour et les jours fériés, et le résumé KivoBot du jour.",
        "Choisissez ce qu’il affiche dans {settings}, sous {dashboardSettings} ; {refresh} recharge tout.",
        "Une valeur qui n’a pas pu être obtenue le dit et montre la dernière connue."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Écrire à un agent pendant qu’il travaille",
      "k": "orienter en cours ajouter message pendant",
      "s": [
        "Pendant qu’une exécution travaille, écrivez dans le champ de message comme d’habitude et envoyez.",
        "Le message va à la tâche en cours et la conversation indique qu’il a été transmis ; l’agent en tient compte pour la suite.",
        "Pour arrêter plutôt l’exécution, choisissez {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Envoyer des images et des fichiers",
      "k": "pièce jointe fichier image coller déposer pdf",
      "s": [
        "Choisissez {attachFiles} à côté du champ de message, déposez des fichiers sur la conversation ou collez une image.",
        "Les fichiers à envoyer sont listés au-dessus du champ ; retirez-en un avec sa croix.",
        "Les pièces jointes demandent un agent dont le compte est Codex, Claude Code ou un agent ACP ; sinon le bouton dit pourquoi il est inactif.",
        "Les images créées par un agent apparaissent sous {generatedImages} ; {fileReveal} montre un fichier là où il se trouve sur le disque."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Dicter au lieu de taper",
      "k": "dictée voix parole micro transcrire enregistrement",
      "s": [
        "Téléchargez une fois le modèle vocal : {settings}, {speech}, {speechDownload}.",
        "Dans une conversation, choisissez {dictate}, parlez, puis arrêtez : le texte arrive dans le champ de message pour que vous le vérifiiez.",
        "{transcribeRecording} transforme un fichier audio en texte et joint la transcription."
      ],
      "n": "La parole est reconnue sur cet ordinateur ; aucun enregistrement n’en sort."
    },
    "web-research": {
      "c": "chat",
      "t": "Laisser un agent chercher sur le web",
      "k": "web recherche internet pages navigateur",
      "s": [
        "Ouvrez {agents}, choisissez l’agent et vérifiez que {toolWeb} est activé sous {agentTools}.",
        "Demandez dans la conversation ce qu’il doit chercher ; sa carte liste les pages lues.",
        "Pour des pages où il faut cliquer ou se connecter, donnez-lui son propre navigateur."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Choisir le modèle qui répond",
      "k": "modèle compte effort routage réflexion rôle",
      "s": [
        "Une conversation répond avec le compte et le modèle de son agent ; changez-les dans {agents}.",
        "Pour un message, ouvrez {moreOptions} : {effort} règle le temps de réflexion du modèle, {routeAs} laisse le routage choisir compte et modèle.",
        "Un agent dont le compte est {automatic} suit {routing} dans {settings} : quel compte et quel modèle servent la planification, la relecture et les autres rôles."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Ce que l’agent retient d’une conversation",
      "k": "contexte résumé longue conversation jetons branche message précédent",
      "s": [
        "Ouvrez {contextTitle} au-dessus du champ de message : vous y voyez combien de messages partent avec la prochaine demande et ce que couvre le résumé.",
        "Une longue conversation reçoit un résumé d’elle-même ; {summarizeNow} en fait un tout de suite.",
        "Pour repartir d’un message précédent, choisissez {branchHere} sur celui-ci ; les messages suivants restent mais ne partent pas avec la demande.",
        "Les résumés automatiques se désactivent dans {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Arrêter une exécution ou réessayer",
      "k": "arrêter annuler réessayer exécution échec",
      "s": [
        "Pendant qu’un agent travaille, sa carte dans la conversation montre ce qu’il fait, le temps et les jetons.",
        "{stop} met fin à l’exécution aussitôt ; ce qui est fait reste dans la conversation.",
        "Une exécution échouée montre la raison donnée par le service ; renvoyez le message ou donnez à l’agent un autre compte dans {agents}."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Accepter ce qu’un agent veut faire",
      "k": "accord accepter refuser autorisation autoriser outil demander",
      "s": [
        "Une exécution qui attend votre accord s’affiche dans la conversation avec son mode, son modèle, son compte et sa demande : choisissez {approve} ou {reject}.",
        "Quand un agent en cours demande un outil, choisissez {allowOnce}, {allowAlways} ou {deny} ; les outils toujours autorisés figurent dans les réglages de l’agent.",
        "Ne cochez {autoApprove} sur un agent que si ses exécutions peuvent commencer sans vous."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Travailler avec une réponse",
      "k": "réponse copier code détails changements appliquer annuler restaurer export",
      "s": [
        "{copyAnswer} et {copyCode} mettent le texte dans le presse-papiers.",
        "{runDetails} montre l’activité, le journal et les jetons de l’exécution.",
        "Si l’agent a modifié des fichiers, les changements sont listés : {mergeChanges} ou {discardChanges} pour un travail dans une copie, {revertChanges} pour revenir au point de restauration.",
        "{exportChat} enregistre toute la conversation dans un fichier."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Donner à un agent son propre navigateur",
      "k": "navigateur chromium pages web connexion onglets téléchargements",
      "s": [
        "Installez un navigateur de la famille Chromium sur cet ordinateur s’il n’y en a pas.",
        "Ouvrez {agents}, choisissez l’agent et trouvez {agentBrowser}. La première exécution qui a besoin du navigateur installe son outil.",
        "{agentBrowserOpen} montre ses onglets à côté de la conversation ; vous pouvez vous y connecter à une page pour lui.",
        "Choisissez où vont ses fichiers sous {browserDownloads}."
      ],
      "n": "Le navigateur de l’agent est le sien, séparé de celui que vous utilisez."
    },
    "create-agent": {
      "c": "agents",
      "t": "Créer un agent",
      "k": "agent nouveau permission modèle consignes",
      "s": [
        "Ouvrez {agents} et choisissez {newAgent}.",
        "Donnez-lui un nom, choisissez son compte et son modèle, et écrivez ses consignes.",
        "Choisissez ce qu’il peut faire : seulement répondre, lire le dossier de travail ou modifier des fichiers après votre accord."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Donner un visage à un agent",
      "k": "avatar image visage dessiné animé",
      "s": [
        "Ouvrez {agents} et choisissez l’agent.",
        "Sous {avatar}, choisissez l’un des avatars dessinés, votre propre image ou la première lettre de son nom.",
        "Enregistrez : l’avatar apparaît dans les listes et à côté de ses messages."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Régler ce qu’un agent peut faire",
      "k": "autorisation lecture demander travail complet outils programmes autorisés",
      "s": [
        "Ouvrez {agents}, choisissez l’agent et réglez {agentPermission} : lecture seule, demander avant chaque outil, travailler dans son dossier ou complet.",
        "Sous {agentTools}, désactivez ce qui ne doit pas être proposé à ses exécutions.",
        "{approvedPrograms} liste les programmes qu’il peut lancer dans son dossier de travail ; {addProgram} en ajoute un.",
        "{alwaysAllow} contient les outils qu’il utilise sans demander."
      ],
      "n": "Les programmes approuvés s’exécutent confinés au dossier de travail, sans réseau."
    },
    "personality": {
      "c": "agents",
      "t": "Donner à un agent un rôle et une manière",
      "k": "personnalité rôle manière ton décrire brouillon",
      "s": [
        "Ouvrez {agents} et choisissez l’agent.",
        "Écrivez son {agentRole} et sa {agentPersonality} : comment il doit travailler et s’exprimer.",
        "Pour un nouvel agent, {describeAgent} laisse un compte Claude Code ou Codex connecté rédiger ces champs à partir de quelques mots."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Utiliser vos propres plugins et outils",
      "k": "plugins compétences connecteurs mcp serveurs d’outils claude codex configuration",
      "s": [
        "{settings}, {pluginsList} liste ce que vous avez configuré dans votre Claude Code et votre Codex ; {pluginsInstall} ajoute un plugin de la place de marché officielle.",
        "Sur un agent, cochez {agentPersonalSetup} ; {agentPlugins} montre les plugins que chargent ses exécutions.",
        "Vos propres programmes qui parlent le Model Context Protocol s’ajoutent dans {settings}, {toolServers}, pour les agents que vous choisissez."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Faire travailler une équipe d’agents",
      "k": "équipe responsable membres objectif juniors déléguer",
      "s": [
        "Dans une conversation, choisissez {startTeam}, écrivez l’objectif et choisissez un responsable et un à trois membres.",
        "Vérifiez dans l’aperçu ce que les membres peuvent faire et voir, puis {teamConfirm}.",
        "Le responsable planifie, les membres font leur part et le responsable vérifie le résultat ; {cancelTeam} l’arrête.",
        "Un agent peut aussi confier du travail à jusqu’à trois {juniors} choisis dans ses réglages."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Tenir les plans d’un agent",
      "k": "plan plans versions propositions markdown",
      "s": [
        "Dans une conversation, {plans} montre les plans de son agent ; l’agent en tient un quand vous demandez un plan.",
        "{planNew} en écrit un vous-même ; {planSave} garde le changement et la version précédente.",
        "Ouvrez une version précédente et choisissez {planRestore} pour y revenir.",
        "{proposals} réunit ce que proposent les agents, comme une tâche régulière ou une compétence : pour chacune, choisissez {proposalAccept} ou refusez-la."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Donner à un agent un ensemble de compétences prêt",
      "k": "pack de rôle compétences rédacteur relecteur chercheur",
      "s": [
        "Ouvrez {agents}, choisissez l’agent et trouvez {rolePacks}.",
        "Choisissez un pack, par exemple {rolePackWriter}, {rolePackReviewer} ou {rolePackResearcher}, et regardez {rolePackPreview}.",
        "Choisissez {rolePackApply} ; un agent a au plus huit compétences, retirez-en d’abord si le pack ne tient pas."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Créer un projet et lui donner une icône",
      "k": "projet dossier icône consignes",
      "s": [
        "Ouvrez {projects} et choisissez {newProject}.",
        "Nommez-le et liez un dossier de travail si ses conversations doivent travailler sur des fichiers.",
        "Un projet dont le nom correspond à un motif connu reçoit son icône tout seul ; sinon choisissez l’une des icônes proposées."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Informer les agents sur un projet",
      "k": "projet instructions fiche décisions marque",
      "s": [
        "Ouvrez {projects}, choisissez le projet et écrivez {projectInstructions} : ce que chaque agent doit y savoir.",
        "La section {projectCard} contient le sujet du projet, les décisions clés, le travail en cours et les règles de marque ; choisissez {projectCardSave}.",
        "Les agents peuvent seulement proposer des changements à la fiche ; acceptez-les ou écartez-les en dessous."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "Travailler dans un dossier cloud",
      "k": "cloud disque dossier synchronisation dossier de travail",
      "s": [
        "Ouvrez {settings} et trouvez {workFolder}.",
        "Sous {cloudDrives}, les dossiers cloud trouvés sur cet ordinateur sont listés ; choisissez celui à utiliser.",
        "Ou utilisez {workFolderChoose} et {workFolderPreview}, lisez ce qui s’affiche, confirmez et choisissez {workFolderApply}."
      ],
      "n": "Velmar ne fait que regarder ces dossiers ; il ne contacte jamais les services cloud."
    },
    "files-window": {
      "c": "projects",
      "t": "Trouver les fichiers d’un projet",
      "k": "fichiers dossier pièces jointes terminal navigateur ouvrir",
      "s": [
        "Ouvrez {files} : chaque projet liste son dossier, son dossier de travail et les fichiers joints à ses conversations, les plus récents d’abord.",
        "{filesAdd} ajoute des fichiers au projet ; {filesOpenFolder} et {filesWorkFolder} les ouvrent dans le gestionnaire de fichiers.",
        "{filesTerminal} y ouvre un terminal ; {filesBrowse} ouvre une page que sert le dossier de travail, comme http://localhost:3000."
      ],
      "n": "Un fichier qui pourrait s’exécuter comme programme est montré dans son dossier au lieu d’être ouvert."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Les outils de développement d’un projet",
      "k": "git terminal vscode code développeur branche commits",
      "s": [
        "Ouvrez {projects} et choisissez un projet avec un dossier.",
        "Sous {devTools} : {devToolsTerminal}, {devToolsFiles} ou {devToolsVscode}.",
        "{devToolsGit} montre la branche, les fichiers modifiés et les derniers commits."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Utiliser votre abonnement par un programme d’agent",
      "k": "abonnement claude code codex gemini connexion programme forfait",
      "s": [
        "Installez le programme d’agent (Claude Code, Codex ou Gemini CLI) sur cet ordinateur.",
        "Ouvrez {accounts}, choisissez {addAccount} et le programme sous {agentPrograms}.",
        "Choisissez sa propre connexion sur cet ordinateur ou une connexion séparée, puis {signIn} ou {signInTerminal}.",
        "Une fois connecté, choisissez {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Connecter un service avec une clé API",
      "k": "api clé service connecter",
      "s": [
        "Ouvrez {accounts} et choisissez {addAccount}.",
        "Choisissez le service, collez la clé et enregistrez.",
        "Le compte affiche les modèles du service ; un agent utilise ensuite l’un d’eux."
      ],
      "n": "Une clé peut être remplacée plus tard ; l’ancienne n’est pas affichée."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Utiliser un modèle sur cet ordinateur",
      "k": "local ollama hors ligne modèle serveur privé",
      "s": [
        "Démarrez Ollama ou un autre serveur de modèles local sur cet ordinateur.",
        "Ouvrez {accounts}, choisissez {addAccount} puis {serviceOllama} ou {serviceLocal}.",
        "Vérifiez l’adresse, enregistrez et choisissez pour un agent l’un des modèles annoncés."
      ],
      "n": "Le mode {modeEconomy} de la section {routing} essaie d’abord les comptes Ollama locaux."
    },
    "limits": {
      "c": "accounts",
      "t": "Limites et consommation d’un compte",
      "k": "limites forfait consommation jetons quota secours solde",
      "s": [
        "Ouvrez {accounts} et choisissez le compte : il montre les jetons des 30 derniers jours, et les jetons et exécutions par jour.",
        "Sous {accountPlan}, {refreshMetadata} montre la part utilisée de chaque limite et quand elle se réinitialise.",
        "Donnez à un agent des {fallback} pour que ses exécutions continuent avec un autre compte quand l’un atteint une limite."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Quand une connexion a expiré",
      "k": "connexion expirée renouveler déconnecté se reconnecter",
      "s": [
        "Un compte dont la connexion a expiré affiche {statusDisconnected}, et une conversation qui l’utilise le dit avec un lien vers le compte.",
        "Ouvrez le compte et choisissez {signIn} ou {signInTerminal}.",
        "Ensuite, choisissez {checkConnection} et renvoyez le message."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Connecter la messagerie, GitHub et des programmes",
      "k": "courriel imap github connexions serveurs d’outils programmes applications",
      "s": [
        "{settings}, {mailChannel} : une boîte que vos agents peuvent lire et fouiller et où ils enregistrent des brouillons ; rien n’est envoyé.",
        "{connections} : des données GitHub en lecture seule, pour un agent dans un projet, par votre propre programme gh.",
        "{localTools} : les programmes dont les agents ont souvent besoin, vérifiés et installés avec votre accord."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Décrire votre entreprise une fois",
      "k": "entreprise profil ton voix",
      "s": [
        "Ouvrez {settings} et trouvez {businessProfile}.",
        "Écrivez qui vous êtes, ce que vous proposez et le ton que vous voulez.",
        "Les agents qui écrivent pour vous reçoivent cette description avec leur tâche."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Faire écrire les agents avec votre voix",
      "k": "voix ton mots style exemples formel marque",
      "s": [
        "Dans {settings}, {businessProfile}, remplissez le ton, les mots que vous employez, ceux que vous évitez et des exemples de vos propres textes.",
        "Choisissez comment s’adresser aux clients et ce qui ne doit jamais être dit ou promis, puis {businessSave}.",
        "Pour les publications d’un projet, la section {brandKit} dans {media} ajoute couleurs, logo, langue et hashtags."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Garder des contacts professionnels",
      "k": "contacts personnes csv vcard entreprise courriel",
      "s": [
        "Ouvrez {organiser} et choisissez {contacts}.",
        "{contactNew} ajoute une personne ; {contactsImport} reprend une liste d’un fichier CSV ou vCard.",
        "Les agents voient les contacts quand une demande parle de personnes à qui écrire."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Promouvoir votre activité par des publications",
      "k": "marketing publications réseaux sociaux publier canal médias rythme",
      "s": [
        "Importez les images et vidéos du projet dans {media} avec {mediaImport}. Sur l’agent qui doit écrire les publications, cochez : {agentMarketing}.",
        "Dans {publishing}, {addChannel} ; les agents proposent alors des publications pour lui à la fin de leurs réponses.",
        "Vérifiez chaque publication et choisissez {pubApprove} ; rien ne part avant, sauf si le canal publie de lui-même.",
        "La section {postingRhythm} dans {media} fixe les créneaux hebdomadaires que remplit l’agent marketing."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Faire travailler un agent selon un planning",
      "k": "planification automatisation point matin presse modèle reprendre fin heure",
      "s": [
        "Ouvrez {automation} et choisissez {newSchedule}.",
        "Choisissez l’agent et les heures et jours, ou un modèle comme le point du matin ou la revue de presse.",
        "Fixez une fin si elle doit s’arrêter seule, confirmez et enregistrez.",
        "Une planification terminée propose {resume} ; si sa fin est passée, choisissez une nouvelle fin ou aucune."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Faire vérifier chaque réponse",
      "k": "vérification test commande conseiller relecture secours",
      "s": [
        "Ouvrez {agents}, choisissez l’agent et trouvez {runSettings}.",
        "Une commande de vérification ({testCommand}), comme npm test, s’exécute après les changements de l’agent ; l’exécution dit si les vérifications sont passées.",
        "Un conseiller ({advisor}), un agent qui ne fait que lire, relit chaque réponse avec son propre compte.",
        "{isolated} garde les changements à part jusqu’à ce que vous les appliquiez."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Surveiller des pages web",
      "k": "surveiller pages changement veille intervalle site",
      "s": [
        "Ouvrez {automation}, choisissez {newSchedule} puis {kindWatch}.",
        "Indiquez les {watchedPages}, une adresse par ligne, et les minutes entre deux vérifications.",
        "L’agent ne démarre que si une page a changé ; l’historique indique quand rien n’avait changé."
      ],
      "n": "Seules des pages publiques sont lues : jamais une page de votre propre réseau ou de cet ordinateur."
    },
    "news": {
      "c": "automation",
      "t": "Recevoir une revue de presse",
      "k": "actualités rss atom flux revue matin",
      "s": [
        "Ouvrez {automation}, choisissez {newSchedule} et réglez {preset} sur {presetNews}.",
        "Donnez de une à vingt adresses RSS ou Atom et jusqu’à combien d’heures en arrière remontent les articles.",
        "Velmar lit les flux lui-même et remet les articles à l’agent ; {presetBriefing} résume plutôt votre journée."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Passer le travail d’un agent au suivant",
      "k": "flux étapes accord chaîne",
      "s": [
        "Ouvrez {automation}, choisissez {workflows} et {newWorkflow}.",
        "{addAgentStep} pour chaque agent et sa tâche ; {addApprovalStep} là où vous voulez vérifier le travail.",
        "{workflowSave}, puis {workflowStart}. À une étape d’accord, lisez le résultat et choisissez {workflowApprove} ou {workflowReject}.",
        "Un flux peut aussi démarrer seul chaque jour à une heure fixe."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Apprendre des compétences à un agent",
      "k": "compétences compétence dossier instructions relues",
      "s": [
        "Ouvrez {agents}, choisissez l’agent et trouvez {skills}.",
        "Cochez les compétences intégrées qu’il peut utiliser et choisissez {saveSkills} ; il lit une compétence en entier quand une tâche s’y prête.",
        "{nativeSkills} prend un dossier contenant un SKILL.md pour un compte Codex ou Claude Code ; seuls les fichiers que vous avez relus sont utilisés."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Tâches et idées dans l’Organiseur",
      "k": "organiseur tâches idées agenda",
      "s": [
        "Ouvrez {organiser} pour voir vos tâches ouvertes, vos idées et votre agenda.",
        "Ajoutez une tâche ou une idée à sa liste ; les agents d’une planification de suggestions reçoivent celles qui sont ouvertes."
      ]
    },
    "calendar": {
      "c": "organize",
      "t": "S’abonner à un calendrier",
      "k": "calendrier événements ical webcal abonnement agenda",
      "s": [
        "Ouvrez {organiser} et choisissez {calendars}.",
        "Collez l’adresse privée du calendrier (https ou webcal), choisissez {calTry}, puis {calAdd}.",
        "Les 14 prochains jours sont affichés ; les agents voient vos événements dans les points du matin et les suggestions."
      ],
      "n": "Velmar ne fait que lire le calendrier ; il ne le modifie jamais."
    },
    "templates": {
      "c": "organize",
      "t": "Réutiliser ce que vous avez préparé",
      "k": "modèle réutiliser préréglage export import fichier",
      "s": [
        "Le champ {preset} d’une planification remplit une tâche prête : {presetBriefing}, {presetNews} ou {presetSuggest} ; modifiez-la à votre guise.",
        "{workflowExport} enregistre un flux dans un fichier ; {workflowImport} le relit, ici ou sur un autre ordinateur.",
        "La section {postingRhythm} d’un projet part d’un modèle de créneaux hebdomadaires."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Donner vos documents aux agents",
      "k": "connaissances documents pdf word texte passages",
      "s": [
        "Ouvrez {organiser} et choisissez {knowledge}.",
        "{docAdd} : PDF, Word, texte, Markdown, CSV, JSON ou HTML, pour un projet ou pour tous.",
        "Les agents utilisent les passages utiles à une demande ; retirer un document laisse le fichier lui-même à sa place."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Les idées et le journal",
      "k": "idées journal jour note exécutions",
      "s": [
        "Dans {organiser}, {ideas} garde vos idées : écrivez-en une et choisissez {ideasAdd}.",
        "{journal} montre pour chaque jour les exécutions, agents et projets, avec une note de votre part pour la journée."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Tenir un tableau de vision",
      "k": "vision tableau objectifs images cartes collage",
      "s": [
        "Ouvrez {vision} et choisissez {visionNew}.",
        "{visionAddCard} : une image, un lien, une citation, une note, un objectif ou des couleurs. Collez ou déposez des images sur le tableau.",
        "Écrivez une description de style que suivent les agents et, si vous voulez, montrez le tableau dans la carte du jour."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Voir comment le travail s’est passé",
      "k": "statistiques exécutions jetons échecs agents modèles",
      "s": [
        "Ouvrez {stats} et choisissez la {statsPeriod}.",
        "Elles comptent les exécutions terminées et échouées et les jetons, par jour, heure et jour de la semaine, et par agent, projet, modèle et compte.",
        "Chaque graphique peut s’afficher sous forme de tableau."
      ]
    },
    "office": {
      "c": "data",
      "t": "Voir ce que font vos agents",
      "k": "bureau travail maintenant en cours activité journal",
      "s": [
        "Dans {chats}, une exécution en cours montre sa carte avec ce qu’elle fait, le temps et les jetons.",
        "{runDetails} montre chaque étape de son activité et son journal.",
        "{organiser}, {journal} liste les exécutions de chaque jour ; {stats} les résume."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Les notifications du bureau",
      "k": "notifications avis bureau accord terminé",
      "s": [
        "Quand la fenêtre n’est pas au premier plan, Velmar affiche une notification lorsqu’une exécution attend votre accord ou a besoin de vous, et lorsqu’une planification s’est terminée ou n’a pas pu démarrer.",
        "Cliquez sur la notification : la fenêtre ouvre la conversation ou l’écran concerné."
      ]
    },
    "import": {
      "c": "data",
      "t": "Importer des conversations d’un autre service",
      "k": "import export conversations archive projet",
      "s": [
        "Ouvrez {settings}, trouvez {importChats} et choisissez un ou plusieurs fichiers d’export.",
        "Chaque fichier est d’abord examiné et montre ce qu’il contient ; choisissez celui à lire.",
        "Avant l’import, choisissez un projet pour chaque conversation, ou un pour toutes, et confirmez."
      ],
      "n": "Seules les conversations sont importées ; le reste demeure dans l’archive d’origine."
    },
    "history": {
      "c": "data",
      "t": "Retrouver une ancienne conversation",
      "k": "historique recherche archive étiquettes filtre anciennes conversations",
      "s": [
        "Dans {chats}, tapez dans {searchChats} ; les {filters} affinent par agent, projet, type et dates.",
        "{archiveChat} retire une conversation de la liste ; {archivedOnly} la retrouve. {addTag} étiquette les conversations.",
        "Les anciennes conversations qu’un agent peut fouiller se règlent dans {agentHistory} ; pour une seule demande, cochez sous {moreOptions} : {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Ce dont Velmar se souvient",
      "k": "mémoire notes retenir agent périmé",
      "s": [
        "Ouvrez {organiser} et choisissez {memory}.",
        "{memoryAdd} : écrivez ce que les agents doivent garder en tête, pour un projet ou partagé avec tous.",
        "Les notes enregistrées par un agent sont signalées ; modifiez ou supprimez n’importe laquelle."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Verrouiller Velmar",
      "k": "verrou mot de passe confidentialité inactivité sécurité",
      "s": [
        "Ouvrez {settings} et trouvez {appLock}.",
        "Activez-le : Velmar démarre alors verrouillé et demande votre mot de passe système.",
        "Choisissez après combien de minutes d’inactivité il se verrouille, ou utilisez {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Sauvegardes et restauration",
      "k": "sauvegarde restaurer copie",
      "s": [
        "Ouvrez {settings} et trouvez {backups}.",
        "Faites une sauvegarde maintenant ou laissez l’application en faire automatiquement.",
        "Une restauration montre d’abord ce que contient la sauvegarde avant de remplacer l’espace de travail."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Utiliser Velmar depuis votre téléphone",
      "k": "téléphone mobile associer qr tailscale distance",
      "s": [
        "Ouvrez {settings}, trouvez {phoneAccess} et activez-le.",
        "Choisissez {pairRelay} ou {pairTailscale}, puis scannez le code QR avec le téléphone et saisissez le code.",
        "Les téléphones associés sont listés ; révoquez-en un et il ne peut plus joindre Velmar."
      ],
      "n": "Un code d’association ne sert qu’une fois, pendant 10 minutes."
    },
    "problems": {
      "c": "data",
      "t": "Quand quelque chose ne va pas",
      "k": "problème assistance rapport bogue avis erreur",
      "s": [
        "Ouvrez {settings} et trouvez {helpSection}.",
        "{supportReport} montre des faits sur cet ordinateur et l’espace de travail sans votre contenu ; enregistrez-le ou joignez-le.",
        "{reportProblem} : décrivez ce qui s’est passé et joignez des fichiers s’ils aident ; {problemReview} montre exactement ce qui quitte votre ordinateur avant l’envoi."
      ]
    }
  }
};
