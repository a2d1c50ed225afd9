import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Primi passi",
    "chat": "Chat e messaggi",
    "agents": "Agenti",
    "projects": "Progetti e file",
    "accounts": "Account e connessioni",
    "business": "Attività e comunicazione",
    "automation": "Automazione",
    "organize": "Organizzare il lavoro",
    "data": "Dati, sicurezza e assistenza"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Aggiungi il primo account",
      "k": "account chiave servizio programma collegare inizio",
      "s": [
        "Apri {accounts} nella barra a sinistra.",
        "Scegli Aggiungi account e come raggiungi il modello: la chiave API di un servizio, un modello locale o un programma agente installato su questo computer.",
        "Compila ciò che il modulo chiede e salva. L’account viene verificato subito e mostra i suoi modelli."
      ],
      "n": "Le chiavi restano cifrate nello spazio di lavoro e non vengono più mostrate per intero."
    },
    "first-task": {
      "c": "start",
      "t": "Dai a un agente il primo compito",
      "k": "agente chat compito messaggio inviare",
      "s": [
        "Apri {agents} e crea un agente: nome, account e cosa può fare.",
        "Apri {chats}, inizia una nuova chat con lui e scrivi ciò che ti serve. Invio invia; Maiusc+Invio aggiunge una riga.",
        "Un’esecuzione che vuole modificare file o avviare programmi attende prima la tua approvazione."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Ferma un’esecuzione o riprova",
      "k": "fermare annullare riprovare esecuzione errore",
      "s": [
        "Mentre un agente lavora, la sua scheda nella chat mostra cosa fa, il tempo e i token.",
        "Ferma termina subito l’esecuzione; ciò che ha fatto resta nella chat.",
        "Un’esecuzione fallita mostra il motivo come l’ha dato il servizio; invia di nuovo il messaggio o cambia account nelle opzioni di esecuzione."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Crea un agente",
      "k": "agente nuovo permesso modello istruzioni",
      "s": [
        "Apri {agents} e scegli Nuovo agente.",
        "Dagli un nome, scegli account e modello e scrivi le sue istruzioni.",
        "Scegli cosa può fare: solo rispondere, leggere la cartella di lavoro o modificare file dopo la tua approvazione."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Crea un progetto e dagli un’icona",
      "k": "progetto cartella icona istruzioni",
      "s": [
        "Apri {projects} e scegli Nuovo progetto.",
        "Dagli un nome e collega una cartella di lavoro se le sue chat devono lavorare sui file.",
        "Un progetto il cui nome corrisponde a un motivo noto riceve l’icona da solo; altrimenti scegline una tra quelle offerte."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Collega un servizio con una chiave API",
      "k": "api chiave servizio collegare",
      "s": [
        "Apri {accounts}, scegli Aggiungi account e poi Chiave API.",
        "Scegli il servizio, incolla la chiave e salva.",
        "L’account mostra i modelli del servizio; un agente ne usa poi uno."
      ],
      "n": "La chiave si può sostituire in seguito; quella vecchia non viene mostrata."
    },
    "business-profile": {
      "c": "business",
      "t": "Descrivi la tua attività una volta",
      "k": "attività profilo azienda tono voce",
      "s": [
        "Apri {settings} e trova Profilo aziendale.",
        "Scrivi chi sei, cosa offri e come vuoi suonare.",
        "Gli agenti che scrivono per te ricevono questa descrizione con il loro compito."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Fai lavorare un agente secondo una pianificazione",
      "k": "pianificazione automazione riepilogo notizie modello riprendere fine ora",
      "s": [
        "Apri {automation} e scegli Nuova pianificazione.",
        "Scegli l’agente e orari e giorni, oppure un modello come il riepilogo del mattino o la rassegna di notizie.",
        "Imposta una fine se deve fermarsi da sola, conferma e salva.",
        "Una pianificazione terminata offre Riprendi; se la sua fine è passata, scegli una nuova fine o nessuna."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Compiti e idee nell’Organizer",
      "k": "organizer compiti idee calendario",
      "s": [
        "Apri {organiser} per vedere i compiti aperti, le idee e il calendario.",
        "Aggiungi un compito o un’idea alla sua lista; gli agenti con una pianificazione di suggerimenti ricevono quelli aperti."
      ]
    },
    "import": {
      "c": "data",
      "t": "Porta le chat da un altro servizio",
      "k": "importare esportare chat archivio progetto",
      "s": [
        "Apri {settings}, trova Importa chat e scegli uno o più file di esportazione.",
        "Ogni file viene prima esaminato e mostra cosa contiene; scegli quello da leggere.",
        "Prima dell’importazione scegli un progetto per ogni chat, o uno per tutte, e conferma."
      ],
      "n": "Si importano solo le conversazioni; il resto rimane nell’archivio originale."
    },
    "backups": {
      "c": "data",
      "t": "Backup e ripristino",
      "k": "backup ripristino copia",
      "s": [
        "Apri {settings} e trova Backup.",
        "Fai un backup ora o lascia che l’app ne faccia di automatici.",
        "Un ripristino mostra prima cosa contiene il backup, poi sostituisce lo spazio di lavoro."
      ]
    }
  }
};
