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
        "Wählen Sie {addAccount} und wie Sie das Modell erreichen: mit dem API-Schlüssel eines Dienstes, einem lokalen Modell oder einem auf diesem Rechner installierten Agentenprogramm.",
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
    "modes": {
      "c": "start",
      "t": "Wie weit ein Agent gehen darf",
      "k": "modus berechtigung lesen arbeiten kopie wiederherstellungspunkt schnell",
      "s": [
        "Jeder Lauf arbeitet in einem Modus: Er antwortet nur, er liest den Projektordner, er bearbeitet Dateien im Arbeitsordner oder er arbeitet in einer privaten Kopie des Ordners.",
        "Der Modus folgt der {agentPermission} des Agenten; die Freigabekarte eines Laufs zeigt ihn, bevor er beginnt.",
        "Bevor ein Lauf Dateien bearbeitet, legt Velmar einen Wiederherstellungspunkt des Ordners an; in einer privaten Kopie sehen Sie die Änderungen und übernehmen sie selbst.",
        "Für eine kurze Frage öffnen Sie {moreOptions} unter der Nachricht und wählen {quickAnswer}: Der Agent antwortet nur aus dem Chat."
      ]
    },
    "look": {
      "c": "start",
      "t": "Aussehen und Sprache ändern",
      "k": "thema dunkel hell aussehen sprache symbole kompakt",
      "s": [
        "Öffnen Sie {settings} und suchen Sie {appearance}.",
        "Wählen Sie {themeSystem}, {themeLight} oder {themeDark}; das Fenster ändert sich sofort.",
        "Unter {language} wählen Sie eine der neun Sprachen. Auch die Agenten antworten in Ihrer Sprache.",
        "Wählen Sie {compactNavigation}, damit die Leiste schmal bleibt."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Sich im Fenster zurechtfinden",
      "k": "navigation leiste tastenkürzel tastatur suche strg liste",
      "s": [
        "Die Leiste links führt zu jedem Bildschirm, von {dashboard} und {chats} bis {settings} und {help}.",
        "Strg+K springt zu {searchChats}; Strg+N beginnt einen neuen Chat.",
        "In einem schmalen Fenster klappt die Liste neben einem Bildschirm weg; die Listenschaltfläche im Kopf des Bildschirms holt sie zurück.",
        "In {settings} findet das Suchfeld oben eine Einstellung über ihren Namen."
      ]
    },
    "reception": {
      "c": "start",
      "t": "Ihre Startseite",
      "k": "übersicht start begrüßung preise namenstag feiertag",
      "s": [
        "Öffnen Sie {dashboard} für eine Begrüßung und das, was Sie sehen möchten: Kurse von Coins oder Aktien, den Namenstag und Feiertage sowie die KivoBot-Zusammenfassung des Tages.",
        "Was sie zeigt, wählen Sie in {settings} unter {dashboardSettings}; {refresh} holt alles neu.",
        "Ein Wert, der nicht abgerufen werden konnte, sagt es und zeigt den letzten bekannten."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Einem Agenten schreiben, während er arbeitet",
      "k": "lenken laufend nachricht ergänzen während",
      "s": [
        "Während ein Lauf arbeitet, schreiben Sie wie gewohnt ins Nachrichtenfeld und senden.",
        "Die Nachricht geht an die laufende Aufgabe, und der Chat sagt, dass sie weitergegeben wurde; der Agent berücksichtigt sie beim Weiterarbeiten.",
        "Um den Lauf stattdessen zu beenden, wählen Sie {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Bilder und Dateien senden",
      "k": "anhang datei bild einfügen ziehen pdf",
      "s": [
        "Wählen Sie {attachFiles} neben dem Nachrichtenfeld, ziehen Sie Dateien in den Chat oder fügen Sie ein Bild ein.",
        "Die zu sendenden Dateien stehen über dem Feld; mit ihrem Kreuz entfernen Sie eine.",
        "Anhänge brauchen einen Agenten mit einem Konto für Codex, Claude Code oder einen ACP-Agenten; sonst sagt die Schaltfläche, warum sie aus ist.",
        "Bilder, die ein Agent erstellt, erscheinen unter {generatedImages}; {fileReveal} zeigt eine Datei dort, wo sie liegt."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Diktieren statt tippen",
      "k": "diktat stimme sprache mikrofon transkribieren aufnahme",
      "s": [
        "Laden Sie einmal das Sprachmodell: {settings}, {speech}, {speechDownload}.",
        "Wählen Sie im Chat {dictate}, sprechen Sie und beenden Sie: Der Text landet zur Prüfung im Nachrichtenfeld.",
        "{transcribeRecording} macht aus einer Audiodatei Text und hängt das Transkript an."
      ],
      "n": "Die Sprache wird auf diesem Rechner erkannt; keine Aufnahme verlässt ihn."
    },
    "web-research": {
      "c": "chat",
      "t": "Einen Agenten im Web suchen lassen",
      "k": "web suche internet seiten recherche browser",
      "s": [
        "Öffnen Sie {agents}, wählen Sie den Agenten und prüfen Sie, dass {toolWeb} unter {agentTools} eingeschaltet ist.",
        "Fragen Sie im Chat, was er nachschlagen soll; seine Karte listet die gelesenen Seiten.",
        "Für Seiten, auf denen man klicken oder sich anmelden muss, geben Sie ihm einen eigenen Browser."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Das antwortende Modell wählen",
      "k": "modell konto aufwand routing denken rolle",
      "s": [
        "Ein Chat antwortet mit Konto und Modell seines Agenten; ändern Sie sie in {agents}.",
        "Für eine Nachricht öffnen Sie {moreOptions}: {effort} bestimmt, wie lange das Modell nachdenkt, {routeAs} lässt das Routing Konto und Modell wählen.",
        "Ein Agent mit dem Konto {automatic} folgt {routing} in {settings}: welches Konto und Modell Planung, Prüfung und die anderen Rollen bedienen."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Was der Agent von einem Chat behält",
      "k": "kontext zusammenfassung langer chat tokens verzweigen frühere nachricht",
      "s": [
        "Öffnen Sie {contextTitle} über dem Nachrichtenfeld: Dort steht, wie viele Nachrichten mit der nächsten Anfrage gehen und was die Zusammenfassung abdeckt.",
        "Ein langer Chat bekommt von selbst eine Zusammenfassung; {summarizeNow} erstellt sofort eine.",
        "Um bei einer früheren Nachricht weiterzumachen, wählen Sie dort {branchHere}; die späteren bleiben, gehen aber nicht mit der Anfrage.",
        "Automatische Zusammenfassungen lassen sich in {settings}, {summaries} ausschalten."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Einen Lauf stoppen oder wiederholen",
      "k": "stoppen abbrechen wiederholen lauf fehler",
      "s": [
        "Während ein Agent arbeitet, zeigt seine Karte im Chat, was er tut, die Zeit und die Tokens.",
        "{stop} beendet den Lauf sofort; was er bis dahin tat, bleibt im Chat.",
        "Ein fehlgeschlagener Lauf zeigt den Grund so, wie der Dienst ihn nannte; senden Sie die Nachricht erneut oder geben Sie dem Agenten in {agents} ein anderes Konto."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Freigeben, was ein Agent tun will",
      "k": "freigeben ablehnen berechtigung erlauben werkzeug fragen",
      "s": [
        "Ein Lauf, der Ihre Freigabe braucht, wartet im Chat mit Modus, Modell, Konto und Anfrage: Wählen Sie {approve} oder {reject}.",
        "Fragt ein laufender Agent nach einem Werkzeug, wählen Sie {allowOnce}, {allowAlways} oder {deny}; immer erlaubte Werkzeuge stehen in den Einstellungen des Agenten.",
        "Wählen Sie {autoApprove} bei einem Agenten nur, wenn seine Läufe ohne Sie beginnen dürfen."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Mit einer Antwort arbeiten",
      "k": "antwort kopieren code details änderungen übernehmen verwerfen wiederherstellen export",
      "s": [
        "{copyAnswer} und {copyCode} legen den Text in die Zwischenablage.",
        "{runDetails} zeigt Aktivität, Protokoll und Tokens des Laufs.",
        "Hat der Agent Dateien geändert, werden die Änderungen gelistet: {mergeChanges} oder {discardChanges} bei Arbeit in einer Kopie, {revertChanges}, um zum Wiederherstellungspunkt zurückzugehen.",
        "{exportChat} speichert den ganzen Chat als Datei."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Einem Agenten einen eigenen Browser geben",
      "k": "browser chromium webseiten anmeldung tabs downloads",
      "s": [
        "Installieren Sie einen Browser der Chromium-Familie auf diesem Rechner, falls keiner da ist.",
        "Öffnen Sie {agents}, wählen Sie den Agenten und suchen Sie {agentBrowser}. Der erste Lauf, der den Browser braucht, richtet sein Werkzeug ein.",
        "{agentBrowserOpen} zeigt seine Tabs neben dem Chat; dort können Sie sich für ihn auf einer Seite anmelden.",
        "Wohin seine Dateien gehen, wählen Sie unter {browserDownloads}."
      ],
      "n": "Der Browser des Agenten ist sein eigener, getrennt von dem, den Sie benutzen."
    },
    "create-agent": {
      "c": "agents",
      "t": "Einen Agenten anlegen",
      "k": "agent neu berechtigung modell anweisungen",
      "s": [
        "Öffnen Sie {agents} und wählen Sie {newAgent}.",
        "Geben Sie ihm einen Namen, wählen Sie Konto und Modell und schreiben Sie seine Anweisungen.",
        "Wählen Sie, was er darf: nur antworten, den Arbeitsordner lesen oder nach Ihrer Freigabe Dateien ändern."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Einem Agenten ein Gesicht geben",
      "k": "avatar bild gesicht gezeichnet animiert",
      "s": [
        "Öffnen Sie {agents} und wählen Sie den Agenten.",
        "Unter {avatar} wählen Sie einen der gezeichneten Avatare, ein eigenes Bild oder den ersten Buchstaben seines Namens.",
        "Speichern Sie: Der Avatar erscheint in den Listen und neben seinen Nachrichten."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Festlegen, was ein Agent darf",
      "k": "berechtigung lesen fragen arbeiten voll werkzeuge programme erlaubt",
      "s": [
        "Öffnen Sie {agents}, wählen Sie den Agenten und stellen Sie die {agentPermission} ein: nur lesen, vor jedem Werkzeug fragen, in seinem Ordner arbeiten oder voll.",
        "Unter {agentTools} schalten Sie aus, was seinen Läufen nicht angeboten werden soll.",
        "{approvedPrograms} listet die Programme, die er in seinem Arbeitsordner starten darf; {addProgram} fügt eines hinzu.",
        "{alwaysAllow} enthält die Werkzeuge, die er ohne Nachfrage benutzt."
      ],
      "n": "Freigegebene Programme laufen auf den Arbeitsordner beschränkt und ohne Netzwerk."
    },
    "personality": {
      "c": "agents",
      "t": "Einem Agenten Rolle und Art geben",
      "k": "persönlichkeit rolle art ton beschreiben entwurf",
      "s": [
        "Öffnen Sie {agents} und wählen Sie den Agenten.",
        "Schreiben Sie seine {agentRole} und seine {agentPersonality}: wie er arbeiten und klingen soll.",
        "Bei einem neuen Agenten lässt {describeAgent} ein verbundenes Claude-Code- oder Codex-Konto diese Felder aus wenigen Worten entwerfen."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Eigene Plugins und Werkzeuge nutzen",
      "k": "plugins skills konnektoren mcp werkzeugserver claude codex einrichtung",
      "s": [
        "{settings}, {pluginsList} listet, was Sie in Ihrem eigenen Claude Code und Codex eingerichtet haben; {pluginsInstall} fügt ein Plugin des offiziellen Marktplatzes hinzu.",
        "Wählen Sie bei einem Agenten {agentPersonalSetup}; {agentPlugins} zeigt, welche Plugins seine Läufe laden.",
        "Eigene Programme, die das Model Context Protocol sprechen, fügen Sie in {settings}, {toolServers} hinzu, für die Agenten Ihrer Wahl."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Ein Team von Agenten zusammenarbeiten lassen",
      "k": "team leitung mitarbeiter ziel junioren delegieren",
      "s": [
        "Wählen Sie im Chat {startTeam}, schreiben Sie das Ziel und wählen Sie eine Leitung und ein bis drei Mitarbeiter.",
        "Prüfen Sie in der Vorschau, was die Mitglieder tun dürfen und sehen, dann {teamConfirm}.",
        "Die Leitung plant, die Mitarbeiter erledigen ihre Teile und die Leitung prüft das Ergebnis; {cancelTeam} hält es an.",
        "Ein Agent kann Arbeit auch an bis zu drei {juniors} aus seinen Einstellungen abgeben."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Die Pläne eines Agenten führen",
      "k": "plan pläne versionen vorschläge markdown",
      "s": [
        "Im Chat zeigt die Schaltfläche {plans} die Pläne seines Agenten; der Agent legt dort einen an, wenn Sie um einen Plan bitten.",
        "{planNew} schreibt selbst einen; {planSave} behält die Änderung und die frühere Fassung.",
        "Öffnen Sie eine frühere Fassung und wählen Sie {planRestore}, um zu ihr zurückzukehren.",
        "{proposals} sammelt, was Agenten vorschlagen, etwa eine regelmäßige Aufgabe oder eine Fähigkeit: Wählen Sie bei jedem Vorschlag {proposalAccept} oder lehnen Sie ihn ab."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Einem Agenten fertige Skills geben",
      "k": "rollenpaket skills autor prüfer recherche",
      "s": [
        "Öffnen Sie {agents}, wählen Sie den Agenten und suchen Sie {rolePacks}.",
        "Wählen Sie ein Paket, etwa {rolePackWriter}, {rolePackReviewer} oder {rolePackResearcher}, und sehen Sie sich {rolePackPreview} an.",
        "Wählen Sie {rolePackApply}; ein Agent hat höchstens acht Fähigkeiten, entfernen Sie also zuerst einige, wenn das Paket nicht passt."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Ein Projekt anlegen und ihm ein Symbol geben",
      "k": "projekt ordner symbol anweisungen",
      "s": [
        "Öffnen Sie {projects} und wählen Sie {newProject}.",
        "Benennen Sie es und verknüpfen Sie einen Arbeitsordner, wenn seine Chats mit Dateien arbeiten sollen.",
        "Ein Projekt, dessen Name zu einem bekannten Motiv passt, bekommt sein Symbol von selbst; sonst wählen Sie eines der angebotenen."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Agenten über ein Projekt informieren",
      "k": "projekt anweisungen karte entscheidungen marke",
      "s": [
        "Öffnen Sie {projects}, wählen Sie das Projekt und schreiben Sie {projectInstructions}: was jeder Agent dort wissen soll.",
        "Die {projectCard} hält fest, worum es geht, wichtige Entscheidungen, die aktuelle Arbeit und Markenregeln; {projectCardSave}.",
        "Agenten können Änderungen an der Karte nur vorschlagen; nehmen Sie sie darunter an oder verwerfen Sie sie."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "In einem Cloud-Ordner arbeiten",
      "k": "cloud laufwerk ordner synchron arbeitsordner",
      "s": [
        "Öffnen Sie {settings} und suchen Sie {workFolder}.",
        "Unter {cloudDrives} stehen die Cloud-Ordner, die auf diesem Rechner gefunden wurden; wählen Sie den gewünschten.",
        "Oder nutzen Sie {workFolderChoose} und {workFolderPreview}, lesen Sie den Hinweis, bestätigen Sie und wählen Sie {workFolderApply}."
      ],
      "n": "Velmar sieht sich diese Ordner nur an; es nimmt nie Kontakt zu den Cloud-Diensten auf."
    },
    "files-window": {
      "c": "projects",
      "t": "Die Dateien eines Projekts finden",
      "k": "dateien ordner anhänge terminal browser öffnen",
      "s": [
        "Öffnen Sie {files}: Jedes Projekt listet seinen Ordner, seinen Arbeitsordner und die Dateien seiner Chats, die neuesten zuerst.",
        "{filesAdd} bringt Dateien ins Projekt; {filesOpenFolder} und {filesWorkFolder} öffnen sie im Dateimanager.",
        "{filesTerminal} öffnet dort ein Terminal; {filesBrowse} öffnet eine Seite, die der Arbeitsordner anbietet, etwa http://localhost:3000."
      ],
      "n": "Eine Datei, die als Programm laufen könnte, wird in ihrem Ordner gezeigt statt geöffnet."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Entwicklerwerkzeuge eines Projekts",
      "k": "git terminal vscode code entwickler branch commits",
      "s": [
        "Öffnen Sie {projects} und wählen Sie ein Projekt mit Ordner.",
        "Unter {devTools}: {devToolsTerminal}, {devToolsFiles} oder {devToolsVscode}.",
        "{devToolsGit} zeigt den Branch, die geänderten Dateien und die letzten Commits."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Ihr Abo über ein Agentenprogramm nutzen",
      "k": "abo abonnement claude code codex gemini anmelden programm",
      "s": [
        "Installieren Sie das Agentenprogramm (Claude Code, Codex oder Gemini CLI) auf diesem Rechner.",
        "Öffnen Sie {accounts}, wählen Sie {addAccount} und das Programm unter {agentPrograms}.",
        "Wählen Sie seine eigene Anmeldung auf diesem Rechner oder eine getrennte, dann {signIn} oder {signInTerminal}.",
        "Ist die Anmeldung fertig, wählen Sie {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Einen Dienst mit API-Schlüssel verbinden",
      "k": "api schlüssel dienst verbinden",
      "s": [
        "Öffnen Sie {accounts} und wählen Sie {addAccount}.",
        "Wählen Sie den Dienst, fügen Sie den Schlüssel ein und speichern Sie.",
        "Das Konto zeigt die Modelle des Dienstes; ein Agent nutzt dann eines davon."
      ],
      "n": "Ein Schlüssel lässt sich später ersetzen; der alte wird nicht angezeigt."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Ein Modell auf diesem Rechner nutzen",
      "k": "lokal ollama offline modell server privat",
      "s": [
        "Starten Sie Ollama oder einen anderen lokalen Modellserver auf diesem Rechner.",
        "Öffnen Sie {accounts}, wählen Sie {addAccount} und dann {serviceOllama} oder {serviceLocal}.",
        "Prüfen Sie die Adresse, speichern Sie und wählen Sie für einen Agenten eines der gemeldeten Modelle."
      ],
      "n": "Der Modus {modeEconomy} unter {routing} versucht zuerst lokale Ollama-Konten."
    },
    "limits": {
      "c": "accounts",
      "t": "Limits und Verbrauch eines Kontos",
      "k": "limits plan verbrauch tokens kontingent ersatz guthaben",
      "s": [
        "Öffnen Sie {accounts} und wählen Sie das Konto: Es zeigt die Tokens der letzten 30 Tage sowie Tokens und Läufe pro Tag.",
        "Unter {accountPlan} zeigt {refreshMetadata}, wie viel von jedem Limit verbraucht ist und wann es zurückgesetzt wird.",
        "Geben Sie einem Agenten {fallback}, damit seine Läufe mit einem anderen Konto weitergehen, wenn eines an ein Limit stößt."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Wenn eine Anmeldung abgelaufen ist",
      "k": "anmeldung abgelaufen erneuern getrennt login wieder",
      "s": [
        "Ein Konto mit abgelaufener Anmeldung zeigt {statusDisconnected}, und ein Chat, der es nutzt, sagt es mit einem Link zum Konto.",
        "Öffnen Sie das Konto und wählen Sie {signIn} oder {signInTerminal}.",
        "Danach wählen Sie {checkConnection} und senden die Nachricht erneut."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Mail, GitHub und Programme verbinden",
      "k": "mail imap github verbindungen werkzeugserver programme apps",
      "s": [
        "{settings}, {mailChannel}: ein Postfach, das Ihre Agenten lesen und durchsuchen und in dem sie Entwürfe speichern; gesendet wird nichts.",
        "{connections}: GitHub-Daten nur zum Lesen, für einen Agenten in einem Projekt, über Ihr eigenes gh-Programm.",
        "{localTools}: Programme, die Agenten oft brauchen, geprüft und mit Ihrer Zustimmung installiert."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Ihr Unternehmen einmal beschreiben",
      "k": "unternehmen profil stimme ton",
      "s": [
        "Öffnen Sie {settings} und suchen Sie {businessProfile}.",
        "Schreiben Sie, wer Sie sind, was Sie anbieten und wie Sie klingen möchten.",
        "Agenten, die für Sie schreiben, bekommen diese Beschreibung mit ihrer Aufgabe."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Agenten in Ihrem Ton schreiben lassen",
      "k": "stimme ton wörter stil beispiele förmlich marke",
      "s": [
        "Füllen Sie in {settings}, {businessProfile} den Ton aus, die Wörter, die Sie verwenden und meiden, und Beispiele eigener Texte.",
        "Wählen Sie, wie Kunden angesprochen werden und was nie gesagt oder versprochen werden darf, dann {businessSave}.",
        "Für Beiträge eines Projekts ergänzt der Bereich {brandKit} in {media} Farben, Logo, Sprache und Hashtags."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Geschäftskontakte führen",
      "k": "kontakte personen csv vcard firma e-mail",
      "s": [
        "Öffnen Sie {organiser} und wählen Sie {contacts}.",
        "{contactNew} fügt eine Person hinzu; {contactsImport} übernimmt eine Liste aus einer CSV- oder vCard-Datei.",
        "Agenten sehen die Kontakte, wenn eine Anfrage von Personen spricht, denen geschrieben werden soll."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Ihr Unternehmen mit Beiträgen bewerben",
      "k": "marketing beiträge social veröffentlichen kanal medien rhythmus",
      "s": [
        "Importieren Sie Bilder und Videos des Projekts in {media} mit {mediaImport}. Beim Agenten, der Beiträge schreiben soll, wählen Sie: {agentMarketing}.",
        "Wählen Sie in {publishing} {addChannel}; Agenten schlagen dann am Ende ihrer Antworten Beiträge dafür vor.",
        "Prüfen Sie jeden Beitrag und wählen Sie {pubApprove}; vorher geht nichts hinaus, außer der Kanal veröffentlicht von selbst.",
        "Der {postingRhythm} in {media} legt die wöchentlichen Termine fest, die der Marketing-Agent füllt."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Einen Agenten nach Plan arbeiten lassen",
      "k": "plan automatisierung überblick nachrichten vorlage fortsetzen ende zeit",
      "s": [
        "Öffnen Sie {automation} und wählen Sie {newSchedule}.",
        "Wählen Sie den Agenten und die Zeiten und Tage oder eine Vorlage wie den Morgenüberblick oder den Nachrichtenüberblick.",
        "Setzen Sie ein Ende, wenn der Plan von selbst aufhören soll, bestätigen Sie und speichern Sie.",
        "Ein abgelaufener Plan bietet {resume}; ist sein Ende vorbei, wählen Sie ein neues Ende oder keines."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Jede Antwort prüfen lassen",
      "k": "prüfung test befehl berater review ersatz",
      "s": [
        "Öffnen Sie {agents}, wählen Sie den Agenten und suchen Sie {runSettings}.",
        "Ein {testCommand}, etwa npm test, läuft nach den Änderungen des Agenten; der Lauf sagt, ob die Prüfung bestanden wurde.",
        "Ein {advisor}, ein Agent, der nur liest, prüft jede Antwort mit seinem eigenen Konto.",
        "{isolated} hält die Änderungen getrennt, bis Sie sie übernehmen."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Webseiten auf Änderungen beobachten",
      "k": "beobachten seiten änderung überwachen intervall website",
      "s": [
        "Öffnen Sie {automation}, wählen Sie {newSchedule} und dann {kindWatch}.",
        "Tragen Sie unter {watchedPages} eine Adresse pro Zeile ein und dazu die Minuten zwischen den Prüfungen.",
        "Der Agent beginnt nur, wenn sich eine Seite geändert hat; der Verlauf sagt, wenn sich nichts geändert hatte."
      ],
      "n": "Abgerufen werden nur öffentliche Seiten, nie eine in Ihrem eigenen Netz oder auf diesem Rechner."
    },
    "news": {
      "c": "automation",
      "t": "Einen Nachrichtenüberblick bekommen",
      "k": "nachrichten rss atom feeds überblick morgen",
      "s": [
        "Öffnen Sie {automation}, wählen Sie {newSchedule} und setzen Sie {preset} auf {presetNews}.",
        "Geben Sie ein bis zwanzig RSS- oder Atom-Adressen an und wie viele Stunden die Meldungen zurückreichen dürfen.",
        "Velmar liest die Feeds selbst und gibt dem Agenten die Meldungen; {presetBriefing} fasst stattdessen Ihren Tag zusammen."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Arbeit von einem Agenten an den nächsten geben",
      "k": "ablauf schritte freigabe kette",
      "s": [
        "Öffnen Sie {automation}, wählen Sie {workflows} und {newWorkflow}.",
        "{addAgentStep} für jeden Agenten und seine Aufgabe; {addApprovalStep}, wo Sie die Arbeit prüfen möchten.",
        "{workflowSave}, dann {workflowStart}. Bei einem Freigabeschritt lesen Sie das Ergebnis und wählen {workflowApprove} oder {workflowReject}.",
        "Ein Workflow kann auch jeden Tag zu einer festen Zeit von selbst beginnen."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Einem Agenten Skills beibringen",
      "k": "skills skill ordner anweisungen geprüft",
      "s": [
        "Öffnen Sie {agents}, wählen Sie den Agenten und suchen Sie {skills}.",
        "Wählen Sie die eingebauten Fähigkeiten, die er nutzen darf, und dann {saveSkills}; er liest eine Fähigkeit ganz, wenn eine Aufgabe passt.",
        "{nativeSkills} übernimmt einen Ordner mit einer SKILL.md für ein Codex- oder Claude-Code-Konto; benutzt werden nur die Dateien, die Sie geprüft haben."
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
    "calendar": {
      "c": "organize",
      "t": "Einen Kalender abonnieren",
      "k": "kalender termine ical webcal abonnieren agenda",
      "s": [
        "Öffnen Sie {organiser} und wählen Sie {calendars}.",
        "Fügen Sie die private Adresse des Kalenders ein (https oder webcal), wählen Sie {calTry}, dann {calAdd}.",
        "Die nächsten 14 Tage werden gezeigt; Agenten sehen Ihre Termine in Überblicken und Vorschlägen."
      ],
      "n": "Velmar liest den Kalender nur; es ändert ihn nie."
    },
    "templates": {
      "c": "organize",
      "t": "Einmal Eingerichtetes wiederverwenden",
      "k": "vorlage wiederverwenden export import datei",
      "s": [
        "Das Feld {preset} eines Zeitplans füllt eine fertige Aufgabe ein: {presetBriefing}, {presetNews} oder {presetSuggest}; ändern Sie sie nach Belieben.",
        "{workflowExport} speichert einen Workflow als Datei; {workflowImport} liest ihn wieder ein, hier oder auf einem anderen Rechner.",
        "Der {postingRhythm} eines Projekts beginnt mit einer Vorlage wöchentlicher Termine."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Agenten Ihre Dokumente geben",
      "k": "wissen dokumente pdf word text abschnitte",
      "s": [
        "Öffnen Sie {organiser} und wählen Sie {knowledge}.",
        "{docAdd}: PDF, Word, Text, Markdown, CSV, JSON oder HTML, für ein Projekt oder für alle.",
        "Agenten nutzen die Abschnitte, die zu einer Anfrage passen; wird ein Dokument entfernt, bleibt die Datei selbst, wo sie ist."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Ideen und Tagebuch",
      "k": "ideen tagebuch tag notiz läufe",
      "s": [
        "Im {organiser} sammelt der Bereich {ideas} Ihre Ideen: Schreiben Sie eine und wählen Sie {ideasAdd}.",
        "{journal} zeigt für jeden Tag die Läufe, Agenten und Projekte, mit einer eigenen Notiz für den Tag."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Ein Vision Board führen",
      "k": "vision board ziele bilder karten collage",
      "s": [
        "Öffnen Sie {vision} und wählen Sie {visionNew}.",
        "{visionAddCard}: ein Bild, ein Link, ein Zitat, eine Notiz, ein Ziel oder Farben. Fügen Sie Bilder ein oder ziehen Sie sie auf das Board.",
        "Schreiben Sie eine Stilbeschreibung, der die Agenten folgen, und zeigen Sie das Board auf Wunsch in der Karte des Tages."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Sehen, wie die Arbeit lief",
      "k": "statistik läufe tokens fehlgeschlagen agenten modelle",
      "s": [
        "Öffnen Sie {stats} und wählen Sie den {statsPeriod}.",
        "Gezählt werden beendete und fehlgeschlagene Läufe und Tokens, nach Tag, Stunde und Wochentag sowie nach Agent, Projekt, Modell und Konto.",
        "Jedes Diagramm lässt sich als Tabelle zeigen."
      ]
    },
    "office": {
      "c": "data",
      "t": "Sehen, was Ihre Agenten gerade tun",
      "k": "büro arbeitet jetzt laufend aktivität tagebuch",
      "s": [
        "In {chats} zeigt ein arbeitender Lauf seine Karte mit dem, was er tut, der Zeit und den Tokens.",
        "{runDetails} zeigt jeden Schritt seiner Aktivität und sein Protokoll.",
        "{organiser}, {journal} listet die Läufe jedes Tages; {stats} fasst sie zusammen."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Meldungen auf dem Desktop",
      "k": "benachrichtigungen meldung desktop freigabe fertig",
      "s": [
        "Ist das Fenster nicht im Vordergrund, zeigt Velmar eine Desktop-Meldung, wenn ein Lauf auf Ihre Freigabe wartet oder Sie braucht und wenn ein Zeitplan endete oder nicht starten konnte.",
        "Klicken Sie auf die Meldung: Das Fenster öffnet den Chat oder Bildschirm, um den es geht."
      ]
    },
    "import": {
      "c": "data",
      "t": "Chats aus einem anderen Dienst übernehmen",
      "k": "import export chats archiv projekt",
      "s": [
        "Öffnen Sie {settings}, suchen Sie {importChats} und wählen Sie eine oder mehrere Exportdateien.",
        "Jede Datei wird zuerst angesehen und zeigt, was sie enthält; wählen Sie die, die gelesen werden soll.",
        "Wählen Sie vor dem Import ein Projekt für jeden Chat oder eines für alle und bestätigen Sie."
      ],
      "n": "Importiert werden nur Unterhaltungen; andere Teile bleiben im ursprünglichen Archiv."
    },
    "history": {
      "c": "data",
      "t": "Einen früheren Chat finden",
      "k": "verlauf suche archiv schlagwörter filter alte chats",
      "s": [
        "Tippen Sie in {chats} in das Feld {searchChats}; {filters} grenzen nach Agent, Projekt, Art und Datum ein.",
        "{archiveChat} nimmt einen Chat aus der Liste; {archivedOnly} findet ihn wieder. {addTag} versieht Chats mit Schlagwörtern.",
        "Welche früheren Chats ein Agent durchsuchen darf, legt seine Einstellung {agentHistory} fest; für eine einzelne Anfrage wählen Sie unter {moreOptions}: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Was Velmar sich merkt",
      "k": "gedächtnis notizen merken agent veraltet",
      "s": [
        "Öffnen Sie {organiser} und wählen Sie {memory}.",
        "{memoryAdd}: Schreiben Sie, was Agenten im Kopf behalten sollen, für ein Projekt oder für alle.",
        "Von einem Agenten gespeicherte Notizen sind markiert; jede lässt sich bearbeiten oder löschen."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Velmar sperren",
      "k": "sperre passwort privatsphäre leerlauf sicherheit",
      "s": [
        "Öffnen Sie {settings} und suchen Sie {appLock}.",
        "Schalten Sie sie ein: Velmar startet dann gesperrt und fragt nach Ihrem Systempasswort.",
        "Wählen Sie, nach wie vielen Minuten ohne Eingabe es sperrt, oder nutzen Sie {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Sicherungen und Wiederherstellung",
      "k": "sicherung wiederherstellen kopie",
      "s": [
        "Öffnen Sie {settings} und suchen Sie {backups}.",
        "Legen Sie jetzt eine Sicherung an oder lassen Sie die App automatische anlegen.",
        "Eine Wiederherstellung zeigt zuerst, was die Sicherung enthält, bevor sie den Arbeitsbereich ersetzt."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Velmar vom Telefon aus nutzen",
      "k": "telefon handy koppeln qr tailscale fernzugriff",
      "s": [
        "Öffnen Sie {settings}, suchen Sie {phoneAccess} und schalten Sie ihn ein.",
        "Wählen Sie {pairRelay} oder {pairTailscale}, scannen Sie den QR-Code mit dem Telefon und geben Sie den Code ein.",
        "Gekoppelte Telefone werden gelistet; sperren Sie eines, erreicht es Velmar nicht mehr."
      ],
      "n": "Ein Kopplungscode gilt einmal, für 10 Minuten."
    },
    "problems": {
      "c": "data",
      "t": "Wenn etwas schiefgeht",
      "k": "problem support bericht fehler rückmeldung",
      "s": [
        "Öffnen Sie {settings} und suchen Sie {helpSection}.",
        "{supportReport} zeigt Fakten über diesen Rechner und den Arbeitsbereich ohne Ihre Inhalte; speichern Sie ihn oder hängen Sie ihn an.",
        "{reportProblem}: Beschreiben Sie, was geschah, und hängen Sie Dateien an, wenn sie helfen; {problemReview} zeigt genau, was Ihren Rechner verlässt, bevor Sie senden."
      ]
    }
  }
};
