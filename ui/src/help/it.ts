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
        "Scegli {addAccount} e come raggiungi il modello: la chiave API di un servizio, un modello locale o un programma agente installato su questo computer.",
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
    "modes": {
      "c": "start",
      "t": "Fin dove può spingersi un agente",
      "k": "modalità permesso lettura lavoro copia punto di ripristino rapida",
      "s": [
        "Ogni esecuzione lavora in una modalità: risponde soltanto, legge la cartella del progetto, modifica i file nella cartella di lavoro o lavora in una copia privata della cartella.",
        "La modalità segue l’impostazione {agentPermission} dell’agente; la scheda di approvazione di un’esecuzione la mostra prima che inizi.",
        "Prima che un’esecuzione modifichi dei file, Velmar crea un punto di ripristino della cartella; in una copia privata vedi le modifiche e le applichi tu.",
        "Per una domanda breve, apri {moreOptions} sotto il messaggio e spunta {quickAnswer}: l’agente risponde solo dalla chat."
      ]
    },
    "look": {
      "c": "start",
      "t": "Cambiare aspetto e lingua",
      "k": "tema scuro chiaro aspetto lingua icone compatta",
      "s": [
        "Apri {settings} e trova {appearance}.",
        "Scegli {themeSystem}, {themeLight} o {themeDark}; la finestra cambia subito.",
        "In {language} scegli una delle nove lingue. Anche gli agenti ti rispondono nella tua lingua.",
        "Spunta {compactNavigation} per tenere stretta la barra."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Orientarsi nella finestra",
      "k": "navigazione barra scorciatoia tastiera ricerca ctrl elenco",
      "s": [
        "La barra a sinistra porta a ogni schermata, da {dashboard} e {chats} fino a {settings} e {help}.",
        "Ctrl+K porta a {searchChats}; Ctrl+N avvia una nuova chat.",
        "In una finestra stretta l’elenco accanto a una schermata si ripiega; il pulsante dell’elenco nella testata della schermata lo riporta.",
        "In {settings}, il campo di ricerca in alto trova un’impostazione dal suo nome."
      ]
    },
    "reception": {
      "c": "start",
      "t": "La tua pagina iniziale",
      "k": "bacheca inizio saluto prezzi onomastico festività",
      "s": [
        "Apri {dashboard} per un saluto e ciò che hai scelto di vedere: prezzi di criptovalute o azioni, l’onomastico e le festività, e il riepilogo KivoBot del giorno.",
        "Scegli cosa mostra in {settings}, in {dashboardSettings}; {refresh} lo ricarica.",
        "Un valore che non si è potuto leggere lo dice e mostra l’ultimo disponibile."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Scrivere a un agente mentre lavora",
      "k": "guidare in corso aggiungere messaggio mentre",
      "s": [
        "Mentre un’esecuzione lavora, scrivi nel campo del messaggio come sempre e invia.",
        "Il messaggio va all’attività in corso e la chat indica che è stato passato; l’agente ne tiene conto mentre prosegue.",
        "Per terminare invece l’esecuzione, scegli {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Inviare immagini e file",
      "k": "allegato file immagine incolla trascina pdf",
      "s": [
        "Scegli {attachFiles} accanto al campo del messaggio, trascina dei file sulla chat o incolla un’immagine.",
        "I file da inviare sono elencati sopra il campo; rimuovine uno con la sua croce.",
        "Gli allegati richiedono un agente con un account Codex, Claude Code o di un agente ACP; altrimenti il pulsante dice perché è disattivato.",
        "Le immagini create da un agente compaiono in {generatedImages}; {fileReveal} mostra un file dove si trova sul disco."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Dettare invece di scrivere",
      "k": "dettatura voce parlato microfono trascrivere registrazione",
      "s": [
        "Scarica una volta il modello vocale: {settings}, {speech}, {speechDownload}.",
        "In una chat scegli {dictate}, parla e fermati: il testo va nel campo del messaggio perché tu lo controlli.",
        "{transcribeRecording} trasforma un file audio in testo e allega la trascrizione."
      ],
      "n": "Il parlato viene riconosciuto su questo computer; nessuna registrazione ne esce."
    },
    "web-research": {
      "c": "chat",
      "t": "Far cercare un agente sul web",
      "k": "web ricerca internet pagine browser",
      "s": [
        "Apri {agents}, scegli l’agente e verifica che {toolWeb} sia attivo in {agentTools}.",
        "Chiedi nella chat cosa deve cercare; la sua scheda elenca le pagine lette.",
        "Per pagine in cui bisogna cliccare o accedere, dagli un browser tutto suo."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Scegliere il modello che risponde",
      "k": "modello account impegno instradamento ragionamento ruolo",
      "s": [
        "Una chat risponde con l’account e il modello del suo agente; cambiali in {agents}.",
        "Per un messaggio, apri {moreOptions}: {effort} stabilisce quanto pensa il modello, {routeAs} lascia che l’instradamento scelga account e modello.",
        "Un agente con l’account {automatic} segue {routing} in {settings}: quale account e modello servono la pianificazione, la revisione e gli altri ruoli."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Cosa ricorda l’agente di una chat",
      "k": "contesto riepilogo chat lunga token ramo messaggio precedente",
      "s": [
        "Apri {contextTitle} sopra il campo del messaggio: vedi quanti messaggi vanno con la prossima richiesta e cosa copre il riepilogo.",
        "Una chat lunga riceve da sola un riepilogo; {summarizeNow} ne crea uno subito.",
        "Per ripartire da un messaggio precedente, scegli {branchHere} su di esso; i messaggi successivi restano ma non vanno con la richiesta.",
        "I riepiloghi automatici si disattivano in {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Ferma un’esecuzione o riprova",
      "k": "fermare annullare riprovare esecuzione errore",
      "s": [
        "Mentre un agente lavora, la sua scheda nella chat mostra cosa fa, il tempo e i token.",
        "{stop} termina subito l’esecuzione; ciò che ha fatto resta nella chat.",
        "Un’esecuzione non riuscita mostra il motivo come l’ha dato il servizio; invia di nuovo il messaggio o dai all’agente un altro account in {agents}."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Approvare ciò che un agente vuole fare",
      "k": "approvare rifiutare permesso consentire strumento chiedere",
      "s": [
        "Un’esecuzione che richiede la tua approvazione attende nella chat con modalità, modello, account e richiesta: scegli {approve} o {reject}.",
        "Quando un agente in esecuzione chiede uno strumento, scegli {allowOnce}, {allowAlways} o {deny}; gli strumenti sempre consentiti sono nelle impostazioni dell’agente.",
        "Spunta {autoApprove} su un agente solo se le sue esecuzioni possono partire senza di te."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Lavorare con una risposta",
      "k": "risposta copia codice dettagli modifiche applica scarta ripristina esporta",
      "s": [
        "{copyAnswer} e {copyCode} mettono il testo negli appunti.",
        "{runDetails} mostra attività, registro e token dell’esecuzione.",
        "Se l’agente ha cambiato dei file, le modifiche sono elencate: {mergeChanges} o {discardChanges} per il lavoro in una copia, {revertChanges} per tornare al punto di ripristino.",
        "{exportChat} salva l’intera chat in un file."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Dare a un agente il suo browser",
      "k": "browser chromium pagine web accesso schede download",
      "s": [
        "Installa un browser della famiglia Chromium su questo computer se non ce n’è uno.",
        "Apri {agents}, scegli l’agente e trova {agentBrowser}. La prima esecuzione che ha bisogno del browser ne installa lo strumento.",
        "{agentBrowserOpen} mostra le sue schede accanto alla chat, dove puoi accedere a una pagina per lui.",
        "Scegli dove vanno i suoi file in {browserDownloads}."
      ],
      "n": "Il browser dell’agente è suo, separato da quello che usi tu."
    },
    "create-agent": {
      "c": "agents",
      "t": "Crea un agente",
      "k": "agente nuovo permesso modello istruzioni",
      "s": [
        "Apri {agents} e scegli {newAgent}.",
        "Dagli un nome, scegli account e modello e scrivi le sue istruzioni.",
        "Scegli cosa può fare: solo rispondere, leggere la cartella di lavoro o modificare file dopo la tua approvazione."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Dare un volto a un agente",
      "k": "avatar immagine volto disegnato animato",
      "s": [
        "Apri {agents} e scegli l’agente.",
        "In {avatar} scegli uno degli avatar disegnati, un’immagine tua o la prima lettera del suo nome.",
        "Salva: l’avatar compare negli elenchi e accanto ai suoi messaggi."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Stabilire cosa può fare un agente",
      "k": "permesso lettura chiedi lavoro completo strumenti programmi consentiti",
      "s": [
        "Apri {agents}, scegli l’agente e imposta {agentPermission}: sola lettura, chiedere prima di ogni strumento, lavorare nella sua cartella o completo.",
        "In {agentTools} disattiva ciò che non va offerto alle sue esecuzioni.",
        "{approvedPrograms} elenca i programmi che può avviare nella sua cartella di lavoro; {addProgram} ne aggiunge uno.",
        "{alwaysAllow} contiene gli strumenti che usa senza chiedere."
      ],
      "n": "I programmi approvati girano confinati nella cartella di lavoro, senza rete."
    },
    "personality": {
      "c": "agents",
      "t": "Dare a un agente un ruolo e un modo di fare",
      "k": "personalità ruolo modo tono descrivere bozza",
      "s": [
        "Apri {agents} e scegli l’agente.",
        "Scrivi il suo {agentRole} e la sua {agentPersonality}: come deve lavorare ed esprimersi.",
        "Per un nuovo agente, {describeAgent} lascia che un account Claude Code o Codex collegato scriva questi campi a partire da poche parole."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Usare i tuoi plugin e strumenti",
      "k": "plugin competenze connettori mcp server di strumenti claude codex configurazione",
      "s": [
        "{settings}, {pluginsList} elenca ciò che hai configurato nel tuo Claude Code e nel tuo Codex; {pluginsInstall} aggiunge un plugin del marketplace ufficiale.",
        "Su un agente spunta {agentPersonalSetup}; {agentPlugins} mostra quali plugin caricano le sue esecuzioni.",
        "I tuoi programmi che parlano il Model Context Protocol si aggiungono in {settings}, {toolServers}, per gli agenti che scegli."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Far lavorare insieme una squadra di agenti",
      "k": "squadra capo membri obiettivo junior delegare",
      "s": [
        "In una chat scegli {startTeam}, scrivi l’obiettivo e scegli un capo e da uno a tre membri.",
        "Controlla nell’anteprima cosa possono fare e vedere i membri, poi {teamConfirm}.",
        "Il capo pianifica, i membri fanno la loro parte e il capo controlla il risultato; {cancelTeam} la ferma.",
        "Un agente può anche passare lavoro a fino a tre {juniors} scelti nelle sue impostazioni."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Tenere i piani di un agente",
      "k": "piano piani versioni proposte markdown",
      "s": [
        "In una chat, {plans} mostra i piani del suo agente; l’agente ne tiene uno lì quando chiedi un piano.",
        "{planNew} ne scrive uno tu; {planSave} conserva la modifica e la versione precedente.",
        "Apri una versione precedente e scegli {planRestore} per tornarci.",
        "{proposals} raccoglie ciò che propongono gli agenti, come un’attività periodica o una competenza: per ciascuna scegli {proposalAccept} oppure rifiutala."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Dare a un agente un insieme di competenze pronto",
      "k": "pacchetto ruolo competenze scrittore revisore ricercatore",
      "s": [
        "Apri {agents}, scegli l’agente e trova {rolePacks}.",
        "Scegli un pacchetto, come {rolePackWriter}, {rolePackReviewer} o {rolePackResearcher}, e guarda {rolePackPreview}.",
        "Scegli {rolePackApply}; un agente ha al massimo otto competenze, quindi rimuovine prima qualcuna se il pacchetto non ci sta."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Crea un progetto e dagli un’icona",
      "k": "progetto cartella icona istruzioni",
      "s": [
        "Apri {projects} e scegli {newProject}.",
        "Dagli un nome e collega una cartella di lavoro se le sue chat devono lavorare sui file.",
        "Un progetto il cui nome corrisponde a un motivo noto riceve l’icona da solo; altrimenti scegline una tra quelle offerte."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Spiegare un progetto agli agenti",
      "k": "progetto istruzioni scheda decisioni marchio",
      "s": [
        "Apri {projects}, scegli il progetto e scrivi {projectInstructions}: ciò che ogni agente deve sapere lì.",
        "La {projectCard} raccoglie di cosa tratta il progetto, le decisioni chiave, il lavoro attuale e le regole del marchio; {projectCardSave}.",
        "Gli agenti possono solo proporre modifiche alla scheda; accettale o scartale sotto di essa."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "Lavorare in una cartella cloud",
      "k": "cloud unità cartella sincronizzazione cartella di lavoro",
      "s": [
        "Apri {settings} e trova {workFolder}.",
        "In {cloudDrives} sono elencate le cartelle cloud trovate su questo computer; scegli quella da usare.",
        "Oppure usa {workFolderChoose} e {workFolderPreview}, leggi cosa indica, conferma e scegli {workFolderApply}."
      ],
      "n": "Velmar si limita a guardare queste cartelle; non contatta mai i servizi cloud."
    },
    "files-window": {
      "c": "projects",
      "t": "Trovare i file di un progetto",
      "k": "file cartella allegati terminale browser aprire",
      "s": [
        "Apri {files}: ogni progetto elenca la sua cartella, la cartella di lavoro e i file allegati alle sue chat, dai più recenti.",
        "{filesAdd} porta file nel progetto; {filesOpenFolder} e {filesWorkFolder} li aprono nel file manager.",
        "{filesTerminal} vi apre un terminale; {filesBrowse} apre una pagina servita dalla cartella di lavoro, come http://localhost:3000."
      ],
      "n": "Un file che potrebbe girare come programma viene mostrato nella sua cartella invece di essere aperto."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Strumenti per sviluppatori di un progetto",
      "k": "git terminale vscode codice sviluppatore branch commit",
      "s": [
        "Apri {projects} e scegli un progetto con cartella.",
        "In {devTools}: {devToolsTerminal}, {devToolsFiles} o {devToolsVscode}.",
        "{devToolsGit} mostra il branch, i file modificati e gli ultimi commit."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Usare il tuo abbonamento tramite un programma agente",
      "k": "abbonamento claude code codex gemini accesso programma piano",
      "s": [
        "Installa il programma agente (Claude Code, Codex o Gemini CLI) su questo computer.",
        "Apri {accounts}, scegli {addAccount} e il programma in {agentPrograms}.",
        "Scegli il suo accesso su questo computer o uno separato, poi {signIn} o {signInTerminal}.",
        "Finito l’accesso, scegli {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Collega un servizio con una chiave API",
      "k": "api chiave servizio collegare",
      "s": [
        "Apri {accounts} e scegli {addAccount}.",
        "Scegli il servizio, incolla la chiave e salva.",
        "L’account mostra i modelli del servizio; un agente ne usa poi uno."
      ],
      "n": "La chiave si può sostituire in seguito; quella vecchia non viene mostrata."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Usare un modello su questo computer",
      "k": "locale ollama offline modello server privato",
      "s": [
        "Avvia Ollama o un altro server di modelli locale su questo computer.",
        "Apri {accounts}, scegli {addAccount} e poi {serviceOllama} o {serviceLocal}.",
        "Controlla l’indirizzo, salva e scegli per un agente uno dei modelli segnalati."
      ],
      "n": "La modalità {modeEconomy} della sezione {routing} prova prima gli account Ollama locali."
    },
    "limits": {
      "c": "accounts",
      "t": "Limiti e consumo di un account",
      "k": "limiti piano consumo token quota riserva saldo",
      "s": [
        "Apri {accounts} e scegli l’account: mostra i token degli ultimi 30 giorni, e token ed esecuzioni per giorno.",
        "In {accountPlan}, {refreshMetadata} mostra quanto di ogni limite è usato e quando si azzera.",
        "Dai a un agente degli {fallback}, così le sue esecuzioni proseguono con un altro account quando uno raggiunge un limite."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Quando un accesso è scaduto",
      "k": "accesso scaduto rinnovare scollegato entrare di nuovo",
      "s": [
        "Un account il cui accesso è scaduto mostra {statusDisconnected}, e una chat che lo usa lo dice con un link all’account.",
        "Apri l’account e scegli {signIn} o {signInTerminal}.",
        "Poi scegli {checkConnection} e invia di nuovo il messaggio."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Collegare posta, GitHub e programmi",
      "k": "posta imap github connessioni server di strumenti programmi app",
      "s": [
        "{settings}, {mailChannel}: una casella che i tuoi agenti possono leggere e cercare e in cui salvano bozze; non si invia nulla.",
        "{connections}: dati GitHub in sola lettura per un agente in un progetto, tramite il tuo programma gh.",
        "{localTools}: programmi che servono spesso agli agenti, controllati e installati con la tua approvazione."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Descrivi la tua attività una volta",
      "k": "attività profilo azienda tono voce",
      "s": [
        "Apri {settings} e trova {businessProfile}.",
        "Scrivi chi sei, cosa offri e come vuoi suonare.",
        "Gli agenti che scrivono per te ricevono questa descrizione con il loro compito."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Far scrivere gli agenti con la tua voce",
      "k": "voce tono parole stile esempi formale marchio",
      "s": [
        "In {settings}, {businessProfile}, compila il tono, le parole che usi, quelle che eviti ed esempi dei tuoi testi.",
        "Scegli come ci si rivolge ai clienti e cosa non va mai detto o promesso, poi {businessSave}.",
        "Per i post di un progetto, la sezione {brandKit} in {media} aggiunge colori, logo, lingua e hashtag."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Tenere i contatti di lavoro",
      "k": "contatti persone csv vcard azienda email",
      "s": [
        "Apri {organiser} e scegli {contacts}.",
        "{contactNew} aggiunge una persona; {contactsImport} porta un elenco da un file CSV o vCard.",
        "Gli agenti vedono i contatti quando una richiesta parla di persone a cui scrivere."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Promuovere la tua attività con i post",
      "k": "marketing post social pubblicazione canale media ritmo",
      "s": [
        "Importa immagini e video del progetto in {media} con {mediaImport}. Sull’agente che deve scrivere i post, spunta: {agentMarketing}.",
        "In {publishing}, {addChannel}; gli agenti propongono allora post per esso alla fine delle loro risposte.",
        "Controlla ogni post e scegli {pubApprove}; prima non esce nulla, a meno che il canale pubblichi da solo.",
        "La sezione {postingRhythm} in {media} fissa gli spazi settimanali che l’agente di marketing riempie."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Fai lavorare un agente secondo una pianificazione",
      "k": "pianificazione automazione riepilogo notizie modello riprendere fine ora",
      "s": [
        "Apri {automation} e scegli {newSchedule}.",
        "Scegli l’agente e orari e giorni, oppure un modello come il riepilogo del mattino o la rassegna di notizie.",
        "Imposta una fine se deve fermarsi da sola, conferma e salva.",
        "Una pianificazione terminata offre {resume}; se la sua fine è passata, scegli una nuova fine o nessuna."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Far controllare ogni risposta",
      "k": "controllo test comando consulente revisione riserva",
      "s": [
        "Apri {agents}, scegli l’agente e trova {runSettings}.",
        "Un {testCommand}, come npm test, gira dopo le modifiche dell’agente; l’esecuzione dice se i controlli sono passati.",
        "Un {advisor}, un agente che legge soltanto, rivede ogni risposta con il proprio account.",
        "{isolated} tiene da parte le modifiche finché non le applichi."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Sorvegliare le modifiche di pagine web",
      "k": "sorvegliare pagine modifica monitorare intervallo sito",
      "s": [
        "Apri {automation}, scegli {newSchedule} e poi {kindWatch}.",
        "Elenca le {watchedPages}, un indirizzo per riga, e i minuti tra un controllo e l’altro.",
        "L’agente parte solo quando una pagina è cambiata; la cronologia dice quando non era cambiato nulla."
      ],
      "n": "Si leggono solo pagine pubbliche: mai una della tua rete o di questo computer."
    },
    "news": {
      "c": "automation",
      "t": "Ricevere una rassegna di notizie",
      "k": "notizie rss atom feed rassegna mattina",
      "s": [
        "Apri {automation}, scegli {newSchedule} e imposta {preset} su {presetNews}.",
        "Indica da uno a venti indirizzi RSS o Atom e quante ore indietro possono andare le notizie.",
        "Velmar legge i feed da sé e passa le notizie all’agente; {presetBriefing} riassume invece la tua giornata."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Passare il lavoro da un agente al successivo",
      "k": "flusso passi approvazione catena",
      "s": [
        "Apri {automation}, scegli {workflows} e {newWorkflow}.",
        "{addAgentStep} per ogni agente e il suo compito; {addApprovalStep} dove vuoi controllare il lavoro.",
        "{workflowSave}, poi {workflowStart}. A un passo di approvazione, leggi il risultato e scegli {workflowApprove} o {workflowReject}.",
        "Un flusso può anche partire da solo ogni giorno a un’ora fissa."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Insegnare competenze a un agente",
      "k": "competenze competenza cartella istruzioni revisionate",
      "s": [
        "Apri {agents}, scegli l’agente e trova {skills}.",
        "Spunta le competenze integrate che può usare e scegli {saveSkills}; legge una competenza per intero quando un compito vi corrisponde.",
        "{nativeSkills} prende una cartella con un SKILL.md per un account Codex o Claude Code; si usano solo i file che hai revisionato."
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
    "calendar": {
      "c": "organize",
      "t": "Iscriversi a un calendario",
      "k": "calendario eventi ical webcal iscrizione agenda",
      "s": [
        "Apri {organiser} e scegli {calendars}.",
        "Incolla l’indirizzo privato del calendario (https o webcal), scegli {calTry}, poi {calAdd}.",
        "Sono mostrati i prossimi 14 giorni; gli agenti vedono i tuoi eventi nei riepiloghi e nei suggerimenti."
      ],
      "n": "Velmar legge soltanto il calendario; non lo modifica mai."
    },
    "templates": {
      "c": "organize",
      "t": "Riutilizzare ciò che hai preparato",
      "k": "modello riutilizzare preimpostazione esporta importa file",
      "s": [
        "Il campo {preset} di una pianificazione compila un compito pronto: {presetBriefing}, {presetNews} o {presetSuggest}; modificalo come vuoi.",
        "{workflowExport} salva un flusso in un file; {workflowImport} lo rilegge, qui o su un altro computer.",
        "La sezione {postingRhythm} di un progetto parte da un modello di spazi settimanali."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Dare i tuoi documenti agli agenti",
      "k": "conoscenza documenti pdf word testo passaggi",
      "s": [
        "Apri {organiser} e scegli {knowledge}.",
        "{docAdd}: PDF, Word, testo, Markdown, CSV, JSON o HTML, per un progetto o per tutti.",
        "Gli agenti usano i passaggi adatti a una richiesta; rimuovere un documento lascia il file dov’è."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Idee e diario",
      "k": "idee diario giorno nota esecuzioni",
      "s": [
        "In {organiser}, {ideas} conserva le tue idee: scrivine una e scegli {ideasAdd}.",
        "{journal} mostra per ogni giorno esecuzioni, agenti e progetti, con una tua nota per la giornata."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Tenere una vision board",
      "k": "vision bacheca obiettivi immagini schede collage",
      "s": [
        "Apri {vision} e scegli {visionNew}.",
        "{visionAddCard}: un’immagine, un link, una citazione, una nota, un obiettivo o dei colori. Incolla o trascina immagini sulla bacheca.",
        "Scrivi una descrizione di stile che gli agenti seguono e, se vuoi, mostra la bacheca nella scheda del giorno."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Vedere com’è andato il lavoro",
      "k": "statistiche esecuzioni token fallite agenti modelli",
      "s": [
        "Apri {stats} e scegli il {statsPeriod}.",
        "Conta le esecuzioni concluse e fallite e i token, per giorno, ora e giorno della settimana, e per agente, progetto, modello e account.",
        "Ogni grafico può essere mostrato come tabella."
      ]
    },
    "office": {
      "c": "data",
      "t": "Vedere cosa fanno i tuoi agenti",
      "k": "ufficio al lavoro ora in corso attività diario",
      "s": [
        "In {chats}, un’esecuzione al lavoro mostra la sua scheda con ciò che fa, il tempo e i token.",
        "{runDetails} mostra ogni passo della sua attività e il suo registro.",
        "{organiser}, {journal} elenca le esecuzioni di ogni giorno; {stats} le riassume."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Avvisi sul desktop",
      "k": "notifiche avviso desktop approvazione finito",
      "s": [
        "Quando la finestra non è in primo piano, Velmar mostra un avviso sul desktop quando un’esecuzione attende la tua approvazione o ha bisogno di te, e quando una pianificazione è finita o non è potuta partire.",
        "Fai clic sull’avviso: la finestra apre la chat o la schermata a cui si riferisce."
      ]
    },
    "import": {
      "c": "data",
      "t": "Porta le chat da un altro servizio",
      "k": "importare esportare chat archivio progetto",
      "s": [
        "Apri {settings}, trova {importChats} e scegli uno o più file di esportazione.",
        "Ogni file viene prima esaminato e mostra cosa contiene; scegli quello da leggere.",
        "Prima dell’importazione scegli un progetto per ogni chat, o uno per tutte, e conferma."
      ],
      "n": "Si importano solo le conversazioni; il resto rimane nell’archivio originale."
    },
    "history": {
      "c": "data",
      "t": "Ritrovare una chat precedente",
      "k": "cronologia ricerca archivio etichette filtro chat vecchie",
      "s": [
        "In {chats}, scrivi in {searchChats}; i {filters} restringono per agente, progetto, tipo e date.",
        "{archiveChat} toglie una chat dall’elenco; {archivedOnly} la ritrova. {addTag} etichetta le chat.",
        "Le chat precedenti in cui un agente può cercare si impostano in {agentHistory}; per una sola richiesta, spunta in {moreOptions}: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Cosa ricorda Velmar",
      "k": "memoria note ricordare agente superata",
      "s": [
        "Apri {organiser} e scegli {memory}.",
        "{memoryAdd}: scrivi ciò che gli agenti devono tenere a mente, per un progetto o condiviso con tutti.",
        "Le note salvate da un agente sono segnate; modifica o elimina qualsiasi nota."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Bloccare Velmar",
      "k": "blocco password riservatezza inattività sicurezza",
      "s": [
        "Apri {settings} e trova {appLock}.",
        "Attivalo: Velmar si avvia bloccato e chiede la password di sistema.",
        "Scegli dopo quanti minuti di inattività si blocca, oppure usa {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Backup e ripristino",
      "k": "backup ripristino copia",
      "s": [
        "Apri {settings} e trova {backups}.",
        "Fai un backup ora o lascia che l’app ne faccia di automatici.",
        "Un ripristino mostra prima cosa contiene il backup, poi sostituisce lo spazio di lavoro."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Usare Velmar dal telefono",
      "k": "telefono cellulare abbinare qr tailscale remoto",
      "s": [
        "Apri {settings}, trova {phoneAccess} e attivalo.",
        "Scegli {pairRelay} o {pairTailscale}, poi scansiona il codice QR con il telefono e inserisci il codice.",
        "I telefoni abbinati sono elencati; revocane uno e non potrà più raggiungere Velmar."
      ],
      "n": "Un codice di abbinamento vale una volta, per 10 minuti."
    },
    "problems": {
      "c": "data",
      "t": "Quando qualcosa non va",
      "k": "problema assistenza rapporto bug segnalazione errore",
      "s": [
        "Apri {settings} e trova {helpSection}.",
        "{supportReport} mostra dati su questo computer e sull’area di lavoro senza i tuoi contenuti; salvalo o allegalo.",
        "{reportProblem}: descrivi cosa è successo e allega file se aiutano; {problemReview} mostra esattamente cosa lascia il tuo computer prima dell’invio."
      ]
    }
  }
};
