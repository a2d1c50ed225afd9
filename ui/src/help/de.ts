import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Erste Schritte",
    "chat": "Chat und Nachrichten",
    "agents": "Agenten",
    "projects": "Projekte und Dateien",
    "accounts": "Konten und Verbindungen",
    "business": "Geschäft und Kommunikation",
    "automation": "Automatisierung",
    "organize": "Arbeit organisieren",
    "data": "Daten, Sicherheit und Hilfe"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Das erste Konto hinzufügen",
      "k": "konto schlüssel dienst programm verbinden start",
      "s": [
        "Öffnen Sie {accounts} in der Leiste links.",
        "Wählen Sie Konto hinzufügen und wie Sie das Modell erreichen: mit dem API-Schlüssel eines Dienstes, einem lokalen Modell oder einem auf diesem Rechner installierten Agentenprogramm.",
        "Füllen Sie das Formular aus und speichern Sie. Das Konto wird sofort geprüft und zeigt seine Modelle."
      ],
      "n": "Schlüssel liegen verschlüsselt im Arbeitsbereich und werden nie wieder ganz angezeigt."
    },
    "first-task": {
      "c": "start",
      "t": "Einem Agenten die erste Aufgabe geben",
      "k": "agent chat aufgabe nachricht senden",
      "s": [
        "Öffnen Sie {agents} und legen Sie einen Agenten an: Name, Konto und was er darf.",
        "Öffnen Sie {chats}, beginnen Sie einen neuen Chat mit ihm und schreiben Sie, was Sie brauchen. Enter sendet, Umschalt+Enter fügt eine Zeile hinzu.",
        "Ein Lauf, der Dateien ändern oder Programme starten will, wartet zuerst auf Ihre Freigabe."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Einen Lauf stoppen oder wiederholen",
      "k": "stoppen abbrechen wiederholen lauf fehler",
      "s": [
        "Während ein Agent arbeitet, zeigt seine Karte im Chat, was er tut, die Zeit und die Tokens.",
        "Stoppen beendet den Lauf sofort; was er bis dahin tat, bleibt im Chat.",
        "Ein fehlgeschlagener Lauf zeigt den Grund so, wie der Dienst ihn nannte; senden Sie die Nachricht erneut oder wählen Sie in den Laufoptionen ein anderes Konto."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Einen Agenten anlegen",
      "k": "agent neu berechtigung modell anweisungen",
      "s": [
        "Öffnen Sie {agents} und wählen Sie Neuer Agent.",
        "Geben Sie ihm einen Namen, wählen Sie Konto und Modell und schreiben Sie seine Anweisungen.",
        "Wählen Sie, was er darf: nur antworten, den Arbeitsordner lesen oder nach Ihrer Freigabe Dateien ändern."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Ein Projekt anlegen und ihm ein Symbol geben",
      "k": "projekt ordner symbol anweisungen",
      "s": [
        "Öffnen Sie {projects} und wählen Sie Neues Projekt.",
        "Benennen Sie es und verknüpfen Sie einen Arbeitsordner, wenn seine Chats mit Dateien arbeiten sollen.",
        "Ein Projekt, dessen Name zu einem bekannten Motiv passt, bekommt sein Symbol von selbst; sonst wählen Sie eines der angebotenen."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Einen Dienst mit API-Schlüssel verbinden",
      "k": "api schlüssel dienst verbinden",
      "s": [
        "Öffnen Sie {accounts}, wählen Sie Konto hinzufügen und dann API-Schlüssel.",
        "Wählen Sie den Dienst, fügen Sie den Schlüssel ein und speichern Sie.",
        "Das Konto zeigt die Modelle des Dienstes; ein Agent nutzt dann eines davon."
      ],
      "n": "Ein Schlüssel lässt sich später ersetzen; der alte wird nicht angezeigt."
    },
    "business-profile": {
      "c": "business",
      "t": "Ihr Unternehmen einmal beschreiben",
      "k": "unternehmen profil stimme ton",
      "s": [
        "Öffnen Sie {settings} und suchen Sie Unternehmensprofil.",
        "Schreiben Sie, wer Sie sind, was Sie anbieten und wie Sie klingen möchten.",
        "Agenten, die für Sie schreiben, bekommen diese Beschreibung mit ihrer Aufgabe."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Einen Agenten nach Plan arbeiten lassen",
      "k": "plan automatisierung überblick nachrichten vorlage fortsetzen ende zeit",
      "s": [
        "Öffnen Sie {automation} und wählen Sie Neuer Plan.",
        "Wählen Sie den Agenten und die Zeiten und Tage oder eine Vorlage wie den Morgenüberblick oder den Nachrichtenüberblick.",
        "Setzen Sie ein Ende, wenn der Plan von selbst aufhören soll, bestätigen Sie und speichern Sie.",
        "Ein abgelaufener Plan bietet Fortsetzen; ist sein Ende vorbei, wählen Sie ein neues Ende oder keines."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Aufgaben und Ideen im Organizer",
      "k": "organizer aufgaben ideen kalender",
      "s": [
        "Öffnen Sie {organiser}: Dort stehen Ihre offenen Aufgaben, Ideen und der Kalender.",
        "Fügen Sie eine Aufgabe oder Idee in ihre Liste ein; Agenten mit einem Vorschlagsplan bekommen die offenen."
      ]
    },
    "import": {
      "c": "data",
      "t": "Chats aus einem anderen Dienst übernehmen",
      "k": "import export chats archiv projekt",
      "s": [
        "Öffnen Sie {settings}, suchen Sie Chats importieren und wählen Sie eine oder mehrere Exportdateien.",
        "Jede Datei wird zuerst angesehen und zeigt, was sie enthält; wählen Sie die, die gelesen werden soll.",
        "Wählen Sie vor dem Import ein Projekt für jeden Chat oder eines für alle und bestätigen Sie."
      ],
      "n": "Importiert werden nur Unterhaltungen; andere Teile bleiben im ursprünglichen Archiv."
    },
    "backups": {
      "c": "data",
      "t": "Sicherungen und Wiederherstellung",
      "k": "sicherung wiederherstellen kopie",
      "s": [
        "Öffnen Sie {settings} und suchen Sie Sicherungen.",
        "Legen Sie jetzt eine Sicherung an oder lassen Sie die App automatische anlegen.",
        "Eine Wiederherstellung zeigt zuerst, was die Sicherung enthält, bevor sie den Arbeitsbereich ersetzt."
      ]
    }
  }
};
