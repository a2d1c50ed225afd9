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
        "Choisissez Ajouter un compte et la façon d’atteindre le modèle : la clé API d’un service, un modèle local ou un programme d’agent installé sur cet ordinateur.",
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
    "stop-retry": {
      "c": "chat",
      "t": "Arrêter une exécution ou réessayer",
      "k": "arrêter annuler réessayer exécution échec",
      "s": [
        "Pendant qu’un agent travaille, sa carte dans la conversation montre ce qu’il fait, le temps et les jetons.",
        "Arrêter met fin à l’exécution aussitôt ; ce qui est fait reste dans la conversation.",
        "Une exécution échouée montre la raison telle que le service l’a donnée ; renvoyez le message ou changez de compte dans les options d’exécution."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Créer un agent",
      "k": "agent nouveau permission modèle consignes",
      "s": [
        "Ouvrez {agents} et choisissez Nouvel agent.",
        "Donnez-lui un nom, choisissez son compte et son modèle, et écrivez ses consignes.",
        "Choisissez ce qu’il peut faire : seulement répondre, lire le dossier de travail ou modifier des fichiers après votre accord."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Créer un projet et lui donner une icône",
      "k": "projet dossier icône consignes",
      "s": [
        "Ouvrez {projects} et choisissez Nouveau projet.",
        "Nommez-le et liez un dossier de travail si ses conversations doivent travailler sur des fichiers.",
        "Un projet dont le nom correspond à un motif connu reçoit son icône tout seul ; sinon choisissez l’une des icônes proposées."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Connecter un service avec une clé API",
      "k": "api clé service connecter",
      "s": [
        "Ouvrez {accounts}, choisissez Ajouter un compte puis Clé API.",
        "Choisissez le service, collez la clé et enregistrez.",
        "Le compte affiche les modèles du service ; un agent utilise ensuite l’un d’eux."
      ],
      "n": "Une clé peut être remplacée plus tard ; l’ancienne n’est pas affichée."
    },
    "business-profile": {
      "c": "business",
      "t": "Décrire votre entreprise une fois",
      "k": "entreprise profil ton voix",
      "s": [
        "Ouvrez {settings} et trouvez Profil de l’entreprise.",
        "Écrivez qui vous êtes, ce que vous proposez et le ton que vous voulez.",
        "Les agents qui écrivent pour vous reçoivent cette description avec leur tâche."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Faire travailler un agent selon un planning",
      "k": "planification automatisation point matin presse modèle reprendre fin heure",
      "s": [
        "Ouvrez {automation} et choisissez Nouvelle planification.",
        "Choisissez l’agent et les heures et jours, ou un modèle comme le point du matin ou la revue de presse.",
        "Fixez une fin si elle doit s’arrêter seule, confirmez et enregistrez.",
        "Une planification terminée propose Reprendre ; si sa fin est passée, choisissez une nouvelle fin ou aucune."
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
    "import": {
      "c": "data",
      "t": "Importer des conversations d’un autre service",
      "k": "import export conversations archive projet",
      "s": [
        "Ouvrez {settings}, trouvez Importer des conversations et choisissez un ou plusieurs fichiers d’export.",
        "Chaque fichier est d’abord examiné et montre ce qu’il contient ; choisissez celui à lire.",
        "Avant l’import, choisissez un projet pour chaque conversation, ou un pour toutes, et confirmez."
      ],
      "n": "Seules les conversations sont importées ; le reste demeure dans l’archive d’origine."
    },
    "backups": {
      "c": "data",
      "t": "Sauvegardes et restauration",
      "k": "sauvegarde restaurer copie",
      "s": [
        "Ouvrez {settings} et trouvez Sauvegardes.",
        "Faites une sauvegarde maintenant ou laissez l’application en faire automatiquement.",
        "Une restauration montre d’abord ce que contient la sauvegarde avant de remplacer l’espace de travail."
      ]
    }
  }
};
