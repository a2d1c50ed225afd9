import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Aan de slag",
    "chat": "Chat en berichten",
    "agents": "Agents",
    "projects": "Projecten en bestanden",
    "accounts": "Accounts en verbindingen",
    "business": "Zaken en communicatie",
    "automation": "Automatisering",
    "organize": "Werk organiseren",
    "data": "Gegevens, beveiliging en hulp"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Voeg uw eerste account toe",
      "k": "account sleutel dienst programma verbinden start",
      "s": [
        "Open {accounts} in de balk links.",
        "Kies {addAccount} en hoe u het model bereikt: met de API-sleutel van een dienst, een lokaal model of een agentprogramma op deze computer.",
        "Vul het formulier in en sla op. Het account wordt meteen gecontroleerd en toont zijn modellen."
      ],
      "n": "Sleutels worden versleuteld in de werkruimte bewaard en nooit meer volledig getoond."
    },
    "first-task": {
      "c": "start",
      "t": "Geef een agent zijn eerste taak",
      "k": "agent chat taak bericht versturen",
      "s": [
        "Open {agents} en maak een agent: een naam, een account en wat hij mag.",
        "Open {chats}, begin een nieuwe chat met hem en schrijf wat u nodig hebt. Enter verstuurt; Shift+Enter voegt een regel toe.",
        "Een run die bestanden wil wijzigen of programma’s wil starten, wacht eerst op uw goedkeuring."
      ]
    },
    "modes": {
      "c": "start",
      "t": "Hoe ver een agent mag gaan",
      "k": "modus toestemming lezen werken kopie herstelpunt snel",
      "s": [
        "Elke run werkt in één modus: hij antwoordt alleen, hij leest de projectmap, hij bewerkt bestanden in de werkmap of hij werkt in een eigen kopie van de map.",
        "De modus volgt de {agentPermission} van de agent; de goedkeuringskaart van een run toont hem voordat hij begint.",
        "Voordat een run bestanden bewerkt, maakt Velmar een herstelpunt van de map; in een eigen kopie ziet u de wijzigingen en past u ze zelf toe.",
        "Voor een korte vraag opent u {moreOptions} onder het bericht en vinkt u {quickAnswer} aan: de agent antwoordt alleen vanuit de chat."
      ]
    },
    "look": {
      "c": "start",
      "t": "Het uiterlijk en de taal wijzigen",
      "k": "thema donker licht uiterlijk taal pictogrammen compact",
      "s": [
        "Open {settings} en zoek {appearance}.",
        "Kies {themeSystem}, {themeLight} of {themeDark}; het venster verandert meteen.",
        "Kies onder {language} een van de negen talen. Ook de agenten antwoorden in uw taal.",
        "Vink {compactNavigation} aan om de balk smal te houden."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "De weg vinden in het venster",
      "k": "navigatie balk sneltoets toetsenbord zoeken ctrl lijst",
      "s": [
        "De balk links leidt naar elk scherm, van {dashboard} en {chats} tot {settings} en {help}.",
        "Ctrl+K gaat naar {searchChats}; Ctrl+N begint een nieuwe chat.",
        "In een smal venster klapt de lijst naast een scherm weg; de lijstknop in de kop van het scherm haalt hem terug.",
        "In {settings} vindt het zoekveld bovenaan een instelling op naam."
      ]
    },
    "reception": {
      "c": "start",
      "t": "Uw startpagina",
      "k": "dashboard start begroeting koersen naamdag feestdag",
      "s": [
        "Open {dashboard} voor een begroeting en wat u wilt zien: koersen van munten of aandelen, de naamdag en feestdagen, en de KivoBot-samenvatting van de dag.",
        "Kies wat het toont in {settings}, onder {dashboardSettings}; {refresh} haalt alles opnieuw op.",
        "Een waarde die niet opgehaald kon worden, zegt dat en toont de laatst bekende."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Een agent schrijven terwijl hij werkt",
      "k": "sturen lopend bericht toevoegen terwijl",
      "s": [
        "Terwijl een run werkt, schrijft u zoals gewoonlijk in het berichtveld en verstuurt u.",
        "Het bericht gaat naar de lopende taak en de chat meldt dat het is doorgegeven; de agent houdt er rekening mee bij het verdergaan.",
        "Om de run in plaats daarvan te beëindigen, kiest u {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Afbeeldingen en bestanden sturen",
      "k": "bijlage bestand afbeelding plakken slepen pdf",
      "s": [
        "Kies {attachFiles} naast het berichtveld, sleep bestanden op de chat of plak een afbeelding.",
        "De te sturen bestanden staan boven het veld; verwijder er een met zijn kruisje.",
        "Bijlagen vragen een agent met een Codex-, Claude Code- of ACP-agentaccount; anders zegt de knop waarom hij uit staat.",
        "Afbeeldingen die een agent maakt, verschijnen onder {generatedImages}; {fileReveal} toont een bestand waar het op schijf staat."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Dicteren in plaats van typen",
      "k": "dicteren stem spraak microfoon transcriberen opname",
      "s": [
        "Download eenmaal het spraakmodel: {settings}, {speech}, {speechDownload}.",
        "Kies in een chat {dictate}, spreek en stop: de tekst komt in het berichtveld zodat u hem kunt nakijken.",
        "{transcribeRecording} maakt van een geluidsbestand tekst en voegt de transcriptie toe."
      ],
      "n": "Spraak wordt op deze computer herkend; geen opname verlaat hem."
    },
    "web-research": {
      "c": "chat",
      "t": "Een agent op het web laten zoeken",
      "k": "web zoeken internet pagina’s onderzoek browser",
      "s": [
        "Open {agents}, kies de agent en controleer dat {toolWeb} aan staat onder {agentTools}.",
        "Vraag in de chat wat hij moet opzoeken; zijn kaart toont de pagina’s die hij las.",
        "Voor pagina’s waar geklikt of ingelogd moet worden, geeft u hem een eigen browser."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Het model kiezen dat antwoordt",
      "k": "model account inspanning routering redeneren rol",
      "s": [
        "Een chat antwoordt met het account en model van zijn agent; wijzig die in {agents}.",
        "Open voor één bericht {moreOptions}: {effort} bepaalt hoe lang het model nadenkt, {routeAs} laat de routering account en model kiezen.",
        "Een agent met het account {automatic} volgt {routing} in {settings}: welk account en model planning, review en de andere rollen bedienen."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Wat de agent van een chat onthoudt",
      "k": "context samenvatting lange chat tokens aftakken eerder bericht",
      "s": [
        "Open {contextTitle} boven het berichtveld: daar ziet u hoeveel berichten met het volgende verzoek meegaan en wat de samenvatting dekt.",
        "Een lange chat krijgt vanzelf een samenvatting; {summarizeNow} maakt er meteen een.",
        "Om verder te gaan vanaf een eerder bericht, kiest u daar {branchHere}; de latere berichten blijven, maar gaan niet mee met het verzoek.",
        "Automatische samenvattingen zet u uit in {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Een run stoppen of opnieuw proberen",
      "k": "stoppen annuleren opnieuw run mislukt",
      "s": [
        "Terwijl een agent werkt, toont zijn kaart in de chat wat hij doet, de tijd en de tokens.",
        "{stop} beëindigt de run meteen; wat hij al deed, blijft in de chat.",
        "Een mislukte run toont de reden zoals de dienst die gaf; verstuur het bericht opnieuw of geef de agent in {agents} een ander account."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Goedkeuren wat een agent wil doen",
      "k": "goedkeuren afwijzen toestemming toestaan hulpmiddel vragen",
      "s": [
        "Een run die uw goedkeuring nodig heeft, wacht in de chat met zijn modus, model, account en verzoek: kies {approve} of {reject}.",
        "Vraagt een lopende agent om een hulpmiddel, kies dan {allowOnce}, {allowAlways} of {deny}; altijd toegestane hulpmiddelen staan in de instellingen van de agent.",
        "Vink {autoApprove} bij een agent alleen aan als zijn runs zonder u mogen beginnen."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Met een antwoord werken",
      "k": "antwoord kopiëren code details wijzigingen toepassen verwerpen herstellen exporteren",
      "s": [
        "{copyAnswer} en {copyCode} zetten de tekst op het klembord.",
        "{runDetails} toont de activiteit, het logboek en de tokens van de run.",
        "Heeft de agent bestanden gewijzigd, dan staan de wijzigingen in een lijst: {mergeChanges} of {discardChanges} bij werk in een kopie, {revertChanges} om terug te gaan naar het herstelpunt.",
        "{exportChat} bewaart de hele chat als bestand."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Een agent een eigen browser geven",
      "k": "browser chromium webpagina’s inloggen tabbladen downloads",
      "s": [
        "Installeer een browser uit de Chromium-familie op deze computer als er geen is.",
        "Open {agents}, kies de agent en zoek {agentBrowser}. De eerste run die de browser nodig heeft, richt zijn hulpmiddel in.",
        "{agentBrowserOpen} toont zijn tabbladen naast de chat, waar u voor hem op een pagina kunt inloggen.",
        "Kies onder {browserDownloads} waar zijn bestanden heen gaan."
      ],
      "n": "De browser van de agent is van hemzelf, los van de browser die u gebruikt."
    },
    "create-agent": {
      "c": "agents",
      "t": "Een agent maken",
      "k": "agent nieuw rechten model instructies",
      "s": [
        "Open {agents} en kies {newAgent}.",
        "Geef hem een naam, kies account en model en schrijf zijn instructies.",
        "Kies wat hij mag: alleen antwoorden, de werkmap lezen of na uw goedkeuring bestanden wijzigen."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Een agent een gezicht geven",
      "k": "avatar afbeelding gezicht getekend geanimeerd",
      "s": [
        "Open {agents} en kies de agent.",
        "Kies onder {avatar} een van de getekende avatars, een eigen afbeelding of de eerste letter van zijn naam.",
        "Sla op: de avatar verschijnt in de lijsten en naast zijn berichten."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Instellen wat een agent mag",
      "k": "toestemming lezen vragen werken volledig hulpmiddelen programma’s toegestaan",
      "s": [
        "Open {agents}, kies de agent en stel de {agentPermission} in: alleen lezen, vragen vóór elk hulpmiddel, werken in zijn map of volledig.",
        "Zet onder {agentTools} uit wat zijn runs niet aangeboden mag worden.",
        "{approvedPrograms} toont de programma’s die hij in zijn werkmap mag starten; {addProgram} voegt er een toe.",
        "{alwaysAllow} bevat de hulpmiddelen die hij zonder vragen gebruikt."
      ],
      "n": "Goedgekeurde programma’s draaien beperkt tot de werkmap, zonder netwerk."
    },
    "personality": {
      "c": "agents",
      "t": "Een agent een rol en een stijl geven",
      "k": "persoonlijkheid rol stijl toon beschrijven ontwerp",
      "s": [
        "Open {agents} en kies de agent.",
        "Schrijf zijn {agentRole} en zijn {agentPersonality}: hoe hij moet werken en klinken.",
        "Bij een nieuwe agent laat {describeAgent} een verbonden Claude Code- of Codex-account deze velden uit een paar woorden opstellen."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Uw eigen plug-ins en hulpmiddelen gebruiken",
      "k": "plug-ins vaardigheden connectoren mcp toolservers claude codex instellingen",
      "s": [
        "{settings}, {pluginsList} toont wat u in uw eigen Claude Code en Codex hebt ingesteld; {pluginsInstall} voegt een plug-in uit de officiële marktplaats toe.",
        "Vink bij een agent {agentPersonalSetup} aan; {agentPlugins} toont welke plug-ins zijn runs laden.",
        "Eigen programma’s die het Model Context Protocol spreken, voegt u toe in {settings}, {toolServers}, voor de agenten die u kiest."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Een team van agenten laten samenwerken",
      "k": "team leider leden doel junioren delegeren",
      "s": [
        "Kies in een chat {startTeam}, schrijf het doel en kies een leider en één tot drie leden.",
        "Bekijk in het voorbeeld wat de leden mogen doen en zien, en dan {teamConfirm}.",
        "De leider plant, de leden doen hun deel en de leider controleert het resultaat; {cancelTeam} stopt het.",
        "Een agent kan ook werk doorgeven aan maximaal drie {juniors} uit zijn instellingen."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "De plannen van een agent bijhouden",
      "k": "plan plannen versies voorstellen markdown",
      "s": [
        "In een chat toont {plans} de plannen van zijn agent; de agent houdt er een bij als u om een plan vraagt.",
        "{planNew} schrijft er zelf een; {planSave} bewaart de wijziging en de vorige versie.",
        "Open een eerdere versie en kies {planRestore} om ernaar terug te gaan.",
        "{proposals} verzamelt wat agenten voorstellen, zoals een vaste taak of een vaardigheid: kies bij elk voorstel {proposalAccept} of wijs het af."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Een agent een kant-en-klare set vaardigheden geven",
      "k": "rolpakket vaardigheden schrijver reviewer onderzoeker",
      "s": [
        "Open {agents}, kies de agent en zoek {rolePacks}.",
        "Kies een pakket, zoals {rolePackWriter}, {rolePackReviewer} of {rolePackResearcher}, en bekijk {rolePackPreview}.",
        "Kies {rolePackApply}; een agent heeft hoogstens acht vaardigheden, dus verwijder er eerst enkele als het pakket niet past."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Een project maken en een pictogram geven",
      "k": "project map pictogram instructies",
      "s": [
        "Open {projects} en kies {newProject}.",
        "Geef het een naam en koppel een werkmap als de chats met bestanden moeten werken.",
        "Een project waarvan de naam bij een bekend motief past, krijgt vanzelf zijn pictogram; anders kiest u een van de aangeboden."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Agenten over een project vertellen",
      "k": "project instructies kaart beslissingen merk",
      "s": [
        "Open {projects}, kies het project en schrijf {projectInstructions}: wat elke agent daar moet weten.",
        "De {projectCard} bevat waar het project over gaat, belangrijke beslissingen, het huidige werk en merkregels; {projectCardSave}.",
        "Agenten kunnen alleen wijzigingen aan de kaart voorstellen; neem ze eronder aan of wijs ze af."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "In een cloudmap werken",
      "k": "cloud schijf map synchronisatie werkmap",
      "s": [
        "Open {settings} en zoek {workFolder}.",
        "Onder {cloudDrives} staan de cloudmappen die op deze computer zijn gevonden; kies de map die u wilt gebruiken.",
        "Of gebruik {workFolderChoose} en {workFolderPreview}, lees wat er staat, bevestig en kies {workFolderApply}."
      ],
      "n": "Velmar kijkt alleen naar deze mappen; het neemt nooit contact op met de clouddiensten."
    },
    "files-window": {
      "c": "projects",
      "t": "De bestanden van een project vinden",
      "k": "bestanden map bijlagen terminal browser openen",
      "s": [
        "Open {files}: elk project toont zijn map, zijn werkmap en de bestanden bij zijn chats, de nieuwste eerst.",
        "{filesAdd} brengt bestanden in het project; {filesOpenFolder} en {filesWorkFolder} openen ze in de bestandsbeheerder.",
        "{filesTerminal} opent daar een terminal; {filesBrowse} opent een pagina die de werkmap aanbiedt, zoals http://localhost:3000."
      ],
      "n": "Een bestand dat als programma zou kunnen draaien, wordt in zijn map getoond in plaats van geopend."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Ontwikkelhulpmiddelen van een project",
      "k": "git terminal vscode code ontwikkelaar branch commits",
      "s": [
        "Open {projects} en kies een project met een map.",
        "Onder {devTools}: {devToolsTerminal}, {devToolsFiles} of {devToolsVscode}.",
        "{devToolsGit} toont de branch, de gewijzigde bestanden en de laatste commits."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Uw abonnement via een agentprogramma gebruiken",
      "k": "abonnement claude code codex gemini inloggen programma",
      "s": [
        "Installeer het agentprogramma (Claude Code, Codex of Gemini CLI) op deze computer.",
        "Open {accounts}, kies {addAccount} en het programma onder {agentPrograms}.",
        "Kies zijn eigen aanmelding op deze computer of een aparte, en dan {signIn} of {signInTerminal}.",
        "Is de aanmelding klaar, kies dan {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Een dienst koppelen met een API-sleutel",
      "k": "api sleutel dienst koppelen",
      "s": [
        "Open {accounts} en kies {addAccount}.",
        "Kies de dienst, plak de sleutel en sla op.",
        "Het account toont de modellen van de dienst; een agent gebruikt er daarna een van."
      ],
      "n": "Een sleutel kan later worden vervangen; de oude wordt niet getoond."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Een model op deze computer gebruiken",
      "k": "lokaal ollama offline model server privé",
      "s": [
        "Start Ollama of een andere lokale modelserver op deze computer.",
        "Open {accounts}, kies {addAccount} en dan {serviceOllama} of {serviceLocal}.",
        "Controleer het adres, sla op en kies voor een agent een van de gemelde modellen."
      ],
      "n": "De modus {modeEconomy} onder {routing} probeert eerst lokale Ollama-accounts."
    },
    "limits": {
      "c": "accounts",
      "t": "Limieten en verbruik van een account",
      "k": "limieten abonnement verbruik tokens quotum reserve saldo",
      "s": [
        "Open {accounts} en kies het account: het toont de tokens van de laatste 30 dagen, en tokens en runs per dag.",
        "Onder {accountPlan} toont {refreshMetadata} hoeveel van elke limiet gebruikt is en wanneer die opnieuw begint.",
        "Geef een agent {fallback}, zodat zijn runs met een ander account doorgaan als er een een limiet bereikt."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Als een aanmelding is verlopen",
      "k": "aanmelding verlopen vernieuwen niet verbonden opnieuw inloggen",
      "s": [
        "Een account waarvan de aanmelding verliep, toont {statusDisconnected}, en een chat die het gebruikt zegt dat met een link naar het account.",
        "Open het account en kies {signIn} of {signInTerminal}.",
        "Kies daarna {checkConnection} en verstuur het bericht opnieuw."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Mail, GitHub en programma’s koppelen",
      "k": "mail imap github verbindingen toolservers programma’s apps",
      "s": [
        "{settings}, {mailChannel}: een mailbox die uw agenten kunnen lezen en doorzoeken en waarin ze concepten bewaren; er wordt niets verzonden.",
        "{connections}: GitHub-gegevens om alleen te lezen, voor één agent in één project, via uw eigen gh-programma.",
        "{localTools}: programma’s die agenten vaak nodig hebben, gecontroleerd en met uw toestemming geïnstalleerd."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Beschrijf uw bedrijf één keer",
      "k": "bedrijf profiel toon stem",
      "s": [
        "Open {settings} en zoek {businessProfile}.",
        "Schrijf wie u bent, wat u aanbiedt en hoe u wilt klinken.",
        "Agents die voor u schrijven, krijgen deze beschrijving bij hun taak."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Agenten in uw stijl laten schrijven",
      "k": "stem toon woorden stijl voorbeelden formeel merk",
      "s": [
        "Vul in {settings}, {businessProfile} de toon in, de woorden die u gebruikt en vermijdt, en voorbeelden van uw eigen teksten.",
        "Kies hoe klanten worden aangesproken en wat nooit gezegd of beloofd mag worden, en dan {businessSave}.",
        "Voor berichten van een project voegt de {brandKit} in {media} kleuren, logo, taal en hashtags toe."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Zakelijke contacten bijhouden",
      "k": "contacten personen csv vcard bedrijf e-mail",
      "s": [
        "Open {organiser} en kies {contacts}.",
        "{contactNew} voegt een persoon toe; {contactsImport} haalt een lijst uit een CSV- of vCard-bestand.",
        "Agenten zien de contacten als een verzoek gaat over mensen aan wie geschreven moet worden."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Uw bedrijf promoten met berichten",
      "k": "marketing berichten social publiceren kanaal media ritme",
      "s": [
        "Importeer de afbeeldingen en video’s van het project in {media} met {mediaImport}. Vink bij de agent die de berichten moet schrijven aan: {agentMarketing}.",
        "In {publishing}: {addChannel}; agenten stellen dan aan het eind van hun antwoorden berichten ervoor voor.",
        "Controleer elk bericht en kies {pubApprove}; eerder gaat er niets uit, tenzij het kanaal zelf publiceert.",
        "Het {postingRhythm} in {media} legt de wekelijkse momenten vast die de marketingagent vult."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Laat een agent volgens planning werken",
      "k": "planning automatisering overzicht nieuws sjabloon hervatten einde tijd",
      "s": [
        "Open {automation} en kies {newSchedule}.",
        "Kies de agent en de tijden en dagen, of een sjabloon zoals het ochtendoverzicht of het nieuwsoverzicht.",
        "Stel een einde in als de planning vanzelf moet stoppen, bevestig en sla op.",
        "Een geëindigde planning biedt {resume}; is het einde voorbij, kies dan een nieuw einde of geen."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Elk antwoord laten controleren",
      "k": "controle test opdracht adviseur review reserve",
      "s": [
        "Open {agents}, kies de agent en zoek {runSettings}.",
        "Een {testCommand}, zoals npm test, draait na de wijzigingen van de agent; de run meldt of de controles geslaagd zijn.",
        "Een {advisor}, een agent die alleen leest, beoordeelt elk antwoord met zijn eigen account.",
        "{isolated} houdt de wijzigingen apart tot u ze toepast."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Webpagina’s op wijzigingen volgen",
      "k": "volgen pagina’s wijziging bewaken interval website",
      "s": [
        "Open {automation}, kies {newSchedule} en dan {kindWatch}.",
        "Vul onder {watchedPages} één adres per regel in, en de minuten tussen de controles.",
        "De agent begint alleen als een pagina veranderd is; de geschiedenis meldt wanneer er niets veranderd was."
      ],
      "n": "Alleen openbare pagina’s worden opgehaald: nooit een in uw eigen netwerk of op deze computer."
    },
    "news": {
      "c": "automation",
      "t": "Een nieuwsoverzicht krijgen",
      "k": "nieuws rss atom feeds overzicht ochtend",
      "s": [
        "Open {automation}, kies {newSchedule} en zet {preset} op {presetNews}.",
        "Geef één tot twintig RSS- of Atom-adressen en hoeveel uur terug de berichten mogen gaan.",
        "Velmar leest de feeds zelf en geeft de berichten aan de agent; {presetBriefing} vat in plaats daarvan uw dag samen."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Werk van de ene agent aan de volgende geven",
      "k": "werkstroom stappen goedkeuring keten",
      "s": [
        "Open {automation}, kies {workflows} en {newWorkflow}.",
        "{addAgentStep} voor elke agent en zijn taak; {addApprovalStep} waar u het werk wilt controleren.",
        "{workflowSave}, dan {workflowStart}. Lees bij een goedkeuringsstap het resultaat en kies {workflowApprove} of {workflowReject}.",
        "Een werkstroom kan ook elke dag op een vaste tijd vanzelf beginnen."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Een agent vaardigheden leren",
      "k": "vaardigheden vaardigheid map instructies beoordeeld",
      "s": [
        "Open {agents}, kies de agent en zoek {skills}.",
        "Vink de ingebouwde vaardigheden aan die hij mag gebruiken en kies {saveSkills}; hij leest een vaardigheid helemaal als een taak erbij past.",
        "{nativeSkills} neemt een map met een SKILL.md voor een Codex- of Claude Code-account; alleen de bestanden die u hebt beoordeeld worden gebruikt."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Taken en ideeën in de Organizer",
      "k": "organizer taken ideeën agenda",
      "s": [
        "Open {organiser} voor uw open taken, ideeën en agenda.",
        "Voeg een taak of idee toe aan de lijst; agents met een suggestieplanning krijgen de open items."
      ]
    },
    "calendar": {
      "c": "organize",
      "t": "Op een agenda abonneren",
      "k": "agenda afspraken ical webcal abonneren kalender",
      "s": [
        "Open {organiser} en kies {calendars}.",
        "Plak het privéadres van de agenda (https of webcal), kies {calTry} en dan {calAdd}.",
        "De komende 14 dagen worden getoond; agenten zien uw afspraken in overzichten en suggesties."
      ],
      "n": "Velmar leest de agenda alleen; het verandert hem nooit."
    },
    "templates": {
      "c": "organize",
      "t": "Hergebruiken wat u eenmaal instelde",
      "k": "sjabloon hergebruiken voorinstelling exporteren importeren bestand",
      "s": [
        "Het veld {preset} van een planning vult een kant-en-klare taak in: {presetBriefing}, {presetNews} of {presetSuggest}; pas die naar wens aan.",
        "{workflowExport} bewaart een werkstroom als bestand; {workflowImport} leest hem weer in, hier of op een andere computer.",
        "Het {postingRhythm} van een project begint met een sjabloon van wekelijkse momenten."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Agenten uw documenten geven",
      "k": "kennis documenten pdf word tekst passages",
      "s": [
        "Open {organiser} en kies {knowledge}.",
        "{docAdd}: PDF, Word, tekst, Markdown, CSV, JSON of HTML, voor één project of voor alle.",
        "Agenten gebruiken de passages die bij een verzoek passen; een document verwijderen laat het bestand zelf staan waar het is."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Ideeën en dagboek",
      "k": "ideeën dagboek dag notitie runs",
      "s": [
        "In {organiser} bewaart het onderdeel {ideas} uw ideeën: schrijf er een en kies {ideasAdd}.",
        "{journal} toont per dag de runs, agenten en projecten, met een eigen notitie voor de dag."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Een visiebord bijhouden",
      "k": "visie bord doelen afbeeldingen kaarten collage",
      "s": [
        "Open {vision} en kies {visionNew}.",
        "{visionAddCard}: een afbeelding, een link, een citaat, een notitie, een doel of kleuren. Plak of sleep afbeeldingen op het bord.",
        "Schrijf een stijlbeschrijving die agenten volgen, en toon het bord desgewenst in de kaart van de dag."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Zien hoe het werk ging",
      "k": "statistieken runs tokens mislukt agenten modellen",
      "s": [
        "Open {stats} en kies de {statsPeriod}.",
        "Geteld worden voltooide en mislukte runs en tokens, per dag, uur en weekdag, en per agent, project, model en account.",
        "Elke grafiek kan als tabel worden getoond."
      ]
    },
    "office": {
      "c": "data",
      "t": "Zien wat uw agenten doen",
      "k": "kantoor werkt nu bezig activiteit dagboek",
      "s": [
        "In {chats} toont een werkende run zijn kaart met wat hij doet, de tijd en de tokens.",
        "{runDetails} toont elke stap van zijn activiteit en zijn logboek.",
        "{organiser}, {journal} toont de runs van elke dag; {stats} vat ze samen."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Meldingen op het bureaublad",
      "k": "meldingen melding bureaublad goedkeuring klaar",
      "s": [
        "Staat het venster niet vooraan, dan toont Velmar een bureaubladmelding als een run op uw goedkeuring wacht of u nodig heeft, en als een planning eindigde of niet kon starten.",
        "Klik op de melding: het venster opent de chat of het scherm waarover het gaat."
      ]
    },
    "import": {
      "c": "data",
      "t": "Chats uit een andere dienst overnemen",
      "k": "import export chats archief project",
      "s": [
        "Open {settings}, zoek {importChats} en kies een of meer exportbestanden.",
        "Elk bestand wordt eerst bekeken en toont wat het bevat; kies het bestand dat gelezen wordt.",
        "Kies vóór de import een project voor elke chat, of één voor alle, en bevestig."
      ],
      "n": "Alleen gesprekken worden geïmporteerd; de rest blijft in het oorspronkelijke archief."
    },
    "history": {
      "c": "data",
      "t": "Een eerdere chat terugvinden",
      "k": "geschiedenis zoeken archief labels filter oude chats",
      "s": [
        "Typ in {chats} in het zoekveld {searchChats}; {filters} beperken op agent, project, soort en datums.",
        "{archiveChat} haalt een chat uit de lijst; {archivedOnly} vindt hem terug. {addTag} geeft chats een label.",
        "Welke eerdere chats een agent mag doorzoeken, stelt u in bij {agentHistory}; vink voor één verzoek onder {moreOptions} aan: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Wat Velmar onthoudt",
      "k": "geheugen notities onthouden agent verouderd",
      "s": [
        "Open {organiser} en kies {memory}.",
        "{memoryAdd}: schrijf wat agenten moeten onthouden, voor één project of gedeeld met alle.",
        "Notities die een agent bewaarde, zijn gemarkeerd; bewerk of verwijder er een naar wens."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Velmar vergrendelen",
      "k": "vergrendeling wachtwoord privacy inactief beveiliging",
      "s": [
        "Open {settings} en zoek {appLock}.",
        "Zet het aan: Velmar start dan vergrendeld en vraagt om uw systeemwachtwoord.",
        "Kies na hoeveel minuten zonder activiteit het vergrendelt, of gebruik {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Back-ups en herstel",
      "k": "back-up herstellen kopie",
      "s": [
        "Open {settings} en zoek {backups}.",
        "Maak nu een back-up of laat de app automatische maken.",
        "Een herstel toont eerst wat de back-up bevat en vervangt pas daarna de werkruimte."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Velmar vanaf uw telefoon gebruiken",
      "k": "telefoon mobiel koppelen qr tailscale op afstand",
      "s": [
        "Open {settings}, zoek {phoneAccess} en zet het aan.",
        "Kies {pairRelay} of {pairTailscale}, scan de QR-code met de telefoon en voer de code in.",
        "Gekoppelde telefoons staan in een lijst; trek er een in en hij kan Velmar niet meer bereiken."
      ],
      "n": "Een koppelcode werkt één keer, 10 minuten lang."
    },
    "problems": {
      "c": "data",
      "t": "Als er iets misgaat",
      "k": "probleem ondersteuning rapport fout feedback",
      "s": [
        "Open {settings} en zoek {helpSection}.",
        "{supportReport} toont feiten over deze computer en de werkruimte zonder uw inhoud; bewaar het of voeg het toe.",
        "{reportProblem}: beschrijf wat er gebeurde en voeg bestanden toe als die helpen; {problemReview} toont precies wat uw computer verlaat voordat u verzendt."
      ]
    }
  }
};
