import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Začínáme",
    "chat": "Chat a zprávy",
    "agents": "Agenti",
    "projects": "Projekty a soubory",
    "accounts": "Účty a připojení",
    "business": "Podnikání a komunikace",
    "automation": "Automatizace",
    "organize": "Organizace práce",
    "data": "Data, zabezpečení a podpora"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Přidejte první účet",
      "k": "účet klíč služba program připojit začátek",
      "s": [
        "Otevřete {accounts} v liště vlevo.",
        "Zvolte {addAccount} a vyberte, jak se k modelu dostanete: API klíčem služby, místním modelem nebo agentním programem nainstalovaným v počítači.",
        "Vyplňte, co formulář žádá, a uložte. Účet se hned ověří a zobrazí své modely."
      ],
      "n": "Klíče jsou v pracovním prostoru uložené šifrovaně a celé se už nikdy nezobrazí."
    },
    "first-task": {
      "c": "start",
      "t": "Dejte agentovi první úkol",
      "k": "agent chat úkol zpráva odeslat",
      "s": [
        "Otevřete {agents} a vytvořte agenta: jméno, účet a co smí dělat.",
        "Otevřete {chats}, začněte s ním nový chat a napište, co potřebujete. Enter odešle, Shift+Enter přidá řádek.",
        "Běh, který chce měnit soubory nebo spouštět programy, nejdřív čeká na vaše schválení."
      ]
    },
    "modes": {
      "c": "start",
      "t": "Kam až agent smí zajít",
      "k": "režim oprávnění čtení práce kopie bod obnovení rychlá",
      "s": [
        "Každý běh pracuje v jednom režimu: jen odpovídá, čte složku projektu, upravuje soubory v pracovní složce, nebo pracuje v soukromé kopii složky.",
        "Režim se řídí nastavením {agentPermission} agenta; karta schválení běhu ho ukáže dřív, než běh začne.",
        "Než běh upraví soubory, Velmar vytvoří bod obnovení složky; v soukromé kopii změny uvidíte a použijete je sami.",
        "U krátké otázky otevřete {moreOptions} pod zprávou a zaškrtněte {quickAnswer}: agent odpoví jen z chatu."
      ]
    },
    "look": {
      "c": "start",
      "t": "Změnit vzhled a jazyk",
      "k": "motiv tmavý světlý vzhled jazyk ikony úzký",
      "s": [
        "Otevřete {settings} a najděte {appearance}.",
        "Zvolte {themeSystem}, {themeLight} nebo {themeDark}; okno se změní hned.",
        "V části {language} vyberte jeden z devíti jazyků. I agenti vám odpovídají ve vašem jazyce.",
        "Zaškrtněte {compactNavigation}, aby lišta zůstala úzká."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Jak se v okně vyznat",
      "k": "navigace lišta zkratka klávesnice hledání ctrl seznam",
      "s": [
        "Lišta vlevo vede na každou obrazovku, od {dashboard} a {chats} až po {settings} a {help}.",
        "Ctrl+K skočí do pole {searchChats}; Ctrl+N začne nový chat.",
        "V úzkém okně se seznam vedle obrazovky schová; tlačítko seznamu v záhlaví obrazovky ho vrátí.",
        "V {settings} najde pole hledání nahoře nastavení podle jeho názvu."
      ]
    },
    "reception": {
      "c": "start",
      "t": "Vaše úvodní stránka",
      "k": "přehled úvod pozdrav ceny svátek státní",
      "s": [
        "Otevřete {dashboard} a uvidíte pozdrav a to, co jste zvolili: ceny kryptoměn nebo akcií, svátek a státní svátky a souhrn KivoBota za den.",
        "Co ukazuje, zvolíte v {settings} v části {dashboardSettings}; {refresh} vše načte znovu.",
        "Hodnota, kterou se nepodařilo získat, to řekne a ukáže poslední známou."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Psát agentovi, zatímco pracuje",
      "k": "usměrnit běžící doplnit zpráva během práce",
      "s": [
        "Zatímco běh pracuje, pište do pole zprávy jako obvykle a odešlete.",
        "Zpráva jde běžící úloze a chat oznámí, že byla předána; agent ji při další práci zohlední.",
        "Chcete-li běh místo toho ukončit, zvolte {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Posílat obrázky a soubory",
      "k": "příloha soubor obrázek vložit přetáhnout pdf",
      "s": [
        "Zvolte {attachFiles} vedle pole zprávy, přetáhněte soubory do chatu nebo vložte obrázek.",
        "Soubory k odeslání jsou vypsané nad polem; křížkem některý odeberete.",
        "Přílohy potřebují agenta s účtem Codex, Claude Code nebo agenta ACP; jinak tlačítko řekne, proč je vypnuté.",
        "Obrázky, které agent vytvoří, najdete v části {generatedImages}; {fileReveal} ukáže soubor tam, kde leží na disku."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Diktovat místo psaní",
      "k": "diktování hlas řeč mikrofon přepis nahrávka",
      "s": [
        "Jednou stáhněte model řeči: {settings}, {speech}, {speechDownload}.",
        "V chatu zvolte {dictate}, mluvte a zastavte: text se vloží do pole zprávy, abyste ho zkontrolovali.",
        "{transcribeRecording} převede zvukový soubor na text a přiloží přepis."
      ],
      "n": "Řeč se rozpoznává v tomto počítači; žádná nahrávka ho neopustí."
    },
    "web-research": {
      "c": "chat",
      "t": "Nechat agenta hledat na webu",
      "k": "web hledání internet stránky rešerše prohlížeč",
      "s": [
        "Otevřete {agents}, vyberte agenta a zkontrolujte, že {toolWeb} je v části {agentTools} zapnuté.",
        "Napište v chatu, co má zjistit; jeho karta vypíše přečtené stránky.",
        "Pro stránky, kde je třeba klikat nebo se přihlásit, mu dejte vlastní prohlížeč."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Zvolit model, který odpovídá",
      "k": "model účet úsilí směrování uvažování role",
      "s": [
        "Chat odpovídá účtem a modelem svého agenta; změníte je na obrazovce {agents}.",
        "Pro jednu zprávu otevřete {moreOptions}: {effort} určí, jak dlouho model přemýšlí, {routeAs} nechá směrování vybrat účet a model.",
        "Agent s účtem {automatic} se řídí částí {routing} v {settings}: jaký účet a model obsluhují plánování, kontrolu a další role."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Co si agent z chatu pamatuje",
      "k": "kontext shrnutí dlouhý chat tokeny větev dřívější zpráva",
      "s": [
        "Otevřete {contextTitle} nad polem zprávy: uvidíte, kolik zpráv jde s dalším požadavkem a co pokrývá shrnutí.",
        "Dlouhý chat dostane shrnutí sám; {summarizeNow} ho vytvoří hned.",
        "Chcete-li pokračovat od dřívější zprávy, zvolte u ní {branchHere}; pozdější zprávy zůstanou, ale s požadavkem nepůjdou.",
        "Automatická shrnutí vypnete v {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Zastavte běh nebo to zkuste znovu",
      "k": "zastavit zrušit znovu běh chyba",
      "s": [
        "Když agent pracuje, jeho karta v chatu ukazuje, co dělá, čas a tokeny.",
        "{stop} běh hned ukončí; co dosud udělal, zůstane v chatu.",
        "Neúspěšný běh ukáže důvod tak, jak ho služba uvedla; pošlete zprávu znovu, nebo dejte agentovi jiný účet na obrazovce {agents}."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Schválit, co chce agent udělat",
      "k": "schválit zamítnout oprávnění povolit nástroj ptát se",
      "s": [
        "Běh, který potřebuje vaše schválení, čeká v chatu s režimem, modelem, účtem a požadavkem: zvolte {approve} nebo {reject}.",
        "Když běžící agent žádá o nástroj, zvolte {allowOnce}, {allowAlways} nebo {deny}; vždy povolené nástroje jsou v nastavení agenta.",
        "Volbu {autoApprove} zaškrtněte u agenta jen tehdy, když jeho běhy smějí začít bez vás."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Pracovat s odpovědí",
      "k": "odpověď kopírovat kód podrobnosti změny použít zahodit obnovit export",
      "s": [
        "{copyAnswer} a {copyCode} zkopírují text do schránky.",
        "{runDetails} ukáže činnost, záznam a tokeny běhu.",
        "Když agent změnil soubory, změny se vypíšou: {mergeChanges} nebo {discardChanges} u práce v kopii, {revertChanges} pro návrat k bodu obnovení.",
        "{exportChat} uloží celý chat do souboru."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Dát agentovi vlastní prohlížeč",
      "k": "prohlížeč chromium webové stránky přihlášení karty stažené",
      "s": [
        "Pokud v počítači žádný není, nainstalujte prohlížeč z rodiny Chromium.",
        "Otevřete {agents}, vyberte agenta a najděte {agentBrowser}. První běh, který prohlížeč potřebuje, nainstaluje jeho nástroj.",
        "{agentBrowserOpen} ukáže jeho karty vedle chatu; tam se za něj můžete na stránce přihlásit.",
        "Kam jdou jeho soubory, zvolíte v části {browserDownloads}."
      ],
      "n": "Prohlížeč agenta je jeho vlastní, oddělený od toho, který používáte vy."
    },
    "create-agent": {
      "c": "agents",
      "t": "Vytvořte agenta",
      "k": "agent nový oprávnění model pokyny",
      "s": [
        "Otevřete {agents} a zvolte {newAgent}.",
        "Pojmenujte ho, vyberte účet a model a napište mu pokyny.",
        "Zvolte, co smí: jen odpovídat, číst pracovní složku, nebo po vašem schválení měnit soubory."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Dát agentovi tvář",
      "k": "avatar obrázek tvář kreslený animovaný",
      "s": [
        "Otevřete {agents} a vyberte agenta.",
        "V části {avatar} vyberte jeden z kreslených avatarů, vlastní obrázek nebo první písmeno jeho jména.",
        "Uložte: avatar se objeví v seznamech a u jeho zpráv."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Nastavit, co agent smí",
      "k": "oprávnění čtení ptát se práce plné nástroje programy povolené",
      "s": [
        "Otevřete {agents}, vyberte agenta a nastavte {agentPermission}: jen čtení, ptát se před každým nástrojem, práce v jeho složce, nebo plné.",
        "V části {agentTools} vypněte, co se jeho běhům nemá nabízet.",
        "{approvedPrograms} vypisuje programy, které smí spouštět ve své pracovní složce; {addProgram} přidá další.",
        "{alwaysAllow} obsahuje nástroje, které používá bez ptaní."
      ],
      "n": "Schválené programy běží uzavřené v pracovní složce, bez sítě."
    },
    "personality": {
      "c": "agents",
      "t": "Dát agentovi roli a povahu",
      "k": "osobnost role povaha tón popis návrh",
      "s": [
        "Otevřete {agents} a vyberte agenta.",
        "Vyplňte pole {agentRole} a {agentPersonality}: jak má pracovat a jak má znít.",
        "U nového agenta nechá {describeAgent} připojený účet Claude Code nebo Codex navrhnout tato pole z několika slov."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Používat vlastní pluginy a nástroje",
      "k": "pluginy dovednosti konektory mcp servery nástrojů claude codex nastavení",
      "s": [
        "{settings}, {pluginsList} vypíše, co máte nastavené ve vlastním Claude Code a Codexu; {pluginsInstall} přidá plugin z oficiálního tržiště.",
        "U agenta zaškrtněte {agentPersonalSetup}; {agentPlugins} ukáže, které pluginy jeho běhy načítají.",
        "Vlastní programy, které mluví protokolem Model Context Protocol, přidáte v {settings}, {toolServers}, pro agenty podle vašeho výběru."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Nechat spolupracovat tým agentů",
      "k": "tým vedoucí členové cíl junioři delegovat",
      "s": [
        "V chatu zvolte {startTeam}, napište cíl a vyberte vedoucího a jednoho až tři členy.",
        "V náhledu zkontrolujte, co členové smějí dělat a vidět, a pak {teamConfirm}.",
        "Vedoucí plánuje, členové udělají své části a vedoucí zkontroluje výsledek; {cancelTeam} tým zastaví.",
        "Agent může práci předat také až třem agentům z pole {juniors} ve svém nastavení."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Vést plány agenta",
      "k": "plán plány verze návrhy markdown",
      "s": [
        "V chatu ukáže tlačítko {plans} plány jeho agenta; agent si tam plán založí, když o něj požádáte.",
        "{planNew} napíše plán vy sami; {planSave} zachová změnu i předchozí verzi.",
        "Otevřete dřívější verzi a zvolte {planRestore}, chcete-li se k ní vrátit.",
        "{proposals} shromažďuje, co agenti navrhují, třeba pravidelný úkol nebo dovednost: u každého návrhu zvolte {proposalAccept}, nebo ho zamítněte."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Dát agentovi hotovou sadu dovedností",
      "k": "balíček role dovednosti autor recenzent výzkumník",
      "s": [
        "Otevřete {agents}, vyberte agenta a najděte {rolePacks}.",
        "Vyberte balíček, třeba {rolePackWriter}, {rolePackReviewer} nebo {rolePackResearcher}, a podívejte se na {rolePackPreview}.",
        "Zvolte {rolePackApply}; agent má nejvýše osm dovedností, takže když se balíček nevejde, nejdřív některé odeberte."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Vytvořte projekt a dejte mu ikonu",
      "k": "projekt složka ikona pokyny",
      "s": [
        "Otevřete {projects} a zvolte {newProject}.",
        "Pojmenujte ho a připojte pracovní složku, pokud mají jeho chaty pracovat se soubory.",
        "Projekt, jehož název odpovídá známému motivu, dostane ikonu sám; jinak vyberte jednu z nabízených."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Říct agentům o projektu",
      "k": "projekt pokyny karta rozhodnutí značka",
      "s": [
        "Otevřete {projects}, vyberte projekt a vyplňte {projectInstructions}: co má každý agent v projektu vědět.",
        "{projectCard} obsahuje, o čem projekt je, klíčová rozhodnutí, současnou práci a pravidla značky; {projectCardSave}.",
        "Agenti mohou změny karty jen navrhovat; pod kartou je přijmete nebo odmítnete."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "Pracovat ve složce cloudového disku",
      "k": "cloud disk složka synchronizace pracovní složka",
      "s": [
        "Otevřete {settings} a najděte {workFolder}.",
        "V části {cloudDrives} jsou složky cloudových disků nalezené v tomto počítači; vyberte tu, kterou chcete použít.",
        "Nebo použijte {workFolderChoose} a {workFolderPreview}, přečtěte si upozornění, potvrďte a zvolte {workFolderApply}."
      ],
      "n": "Velmar se do těchto složek jen dívá; s cloudovými službami se nikdy nespojuje."
    },
    "files-window": {
      "c": "projects",
      "t": "Najít soubory projektu",
      "k": "soubory složka přílohy terminál prohlížeč otevřít",
      "s": [
        "Otevřete {files}: každý projekt vypíše svou složku, pracovní složku a soubory přiložené k jeho chatům, nejnovější první.",
        "{filesAdd} přidá soubory do projektu; {filesOpenFolder} a {filesWorkFolder} je otevřou ve správci souborů.",
        "{filesTerminal} tam otevře terminál; {filesBrowse} otevře stránku, kterou pracovní složka nabízí, například http://localhost:3000."
      ],
      "n": "Soubor, který by se mohl spustit jako program, se místo otevření ukáže ve své složce."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Vývojářské nástroje projektu",
      "k": "git terminál vscode kód vývojář větev commity",
      "s": [
        "Otevřete {projects} a vyberte projekt se složkou.",
        "V části {devTools}: {devToolsTerminal}, {devToolsFiles} nebo {devToolsVscode}.",
        "{devToolsGit} ukáže větev, změněné soubory a poslední commity."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Využít předplatné přes agentní program",
      "k": "předplatné claude code codex gemini přihlášení program tarif",
      "s": [
        "Nainstalujte agentní program (Claude Code, Codex nebo Gemini CLI) do tohoto počítače.",
        "Otevřete {accounts}, zvolte {addAccount} a vyberte program ve skupině {agentPrograms}.",
        "Zvolte jeho vlastní přihlášení v tomto počítači nebo samostatné a pak {signIn} nebo {signInTerminal}.",
        "Po přihlášení zvolte {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Připojte službu API klíčem",
      "k": "api klíč služba připojit",
      "s": [
        "Otevřete {accounts} a zvolte {addAccount}.",
        "Vyberte službu, vložte klíč a uložte.",
        "Účet ukáže modely, které služba nabízí; agent pak jeden z nich použije."
      ],
      "n": "Klíč lze později vyměnit; starý se nezobrazí."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Použít model v tomto počítači",
      "k": "místní ollama offline model server soukromý",
      "s": [
        "Spusťte v tomto počítači Ollamu nebo jiný místní server modelů.",
        "Otevřete {accounts}, zvolte {addAccount} a pak {serviceOllama} nebo {serviceLocal}.",
        "Zkontrolujte adresu, uložte a vyberte agentovi jeden z nahlášených modelů."
      ],
      "n": "Režim {modeEconomy} v části {routing} zkouší nejdřív místní účty Ollama."
    },
    "limits": {
      "c": "accounts",
      "t": "Limity a spotřeba účtu",
      "k": "limity tarif spotřeba tokeny kvóta záložní zůstatek",
      "s": [
        "Otevřete {accounts} a vyberte účet: ukáže tokeny za posledních 30 dní a tokeny a běhy po dnech.",
        "V části {accountPlan} ukáže {refreshMetadata}, kolik z každého limitu je vyčerpáno a kdy se obnoví.",
        "Dejte agentovi {fallback}, aby jeho běhy pokračovaly s jiným účtem, když jeden narazí na limit."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Když přihlášení vypršelo",
      "k": "přihlášení vypršelo obnovit odpojeno znovu přihlásit",
      "s": [
        "Účet, jehož přihlášení vypršelo, ukazuje {statusDisconnected} a chat, který ho používá, to řekne s odkazem na účet.",
        "Otevřete účet a zvolte {signIn} nebo {signInTerminal}.",
        "Pak zvolte {checkConnection} a pošlete zprávu znovu."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Připojit poštu, GitHub a programy",
      "k": "pošta imap github připojení servery nástrojů programy aplikace",
      "s": [
        "{settings}, {mailChannel}: schránka, kterou agenti mohou číst a prohledávat a ukládat do ní koncepty; nic se neodesílá.",
        "{connections}: data z GitHubu jen ke čtení, pro jednoho agenta v jednom projektu, přes váš vlastní program gh.",
        "{localTools}: programy, které agenti často potřebují, zkontrolované a nainstalované s vaším souhlasem."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Popište svou firmu jednou",
      "k": "firma profil tón hlas",
      "s": [
        "Otevřete {settings} a najděte {businessProfile}.",
        "Napište, kdo jste, co nabízíte a jak chcete znít.",
        "Agenti, kteří za vás píší, dostanou tento popis ke svému úkolu."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Aby agenti psali vaším hlasem",
      "k": "hlas tón slova styl ukázky formální značka",
      "s": [
        "V {settings}, {businessProfile} vyplňte tón, slova, která používáte a kterým se vyhýbáte, a ukázky vlastních textů.",
        "Zvolte, jak oslovovat zákazníky a co se nikdy nesmí říct ani slíbit, a pak {businessSave}.",
        "Pro příspěvky projektu doplní část {brandKit} na obrazovce {media} barvy, logo, jazyk a hashtagy."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Vést obchodní kontakty",
      "k": "kontakty lidé csv vcard firma e-mail",
      "s": [
        "Otevřete {organiser} a zvolte {contacts}.",
        "{contactNew} přidá osobu; {contactsImport} načte seznam ze souboru CSV nebo vCard.",
        "Agenti kontakty vidí, když požadavek mluví o lidech, kterým se má psát."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Propagovat firmu příspěvky",
      "k": "marketing příspěvky sociální sítě publikování kanál média rytmus",
      "s": [
        "Importujte obrázky a videa projektu na obrazovce {media} tlačítkem {mediaImport}. U agenta, který má psát příspěvky, zaškrtněte: {agentMarketing}.",
        "Na obrazovce {publishing} zvolte {addChannel}; agenti pak na konci svých odpovědí navrhují příspěvky pro tento kanál.",
        "Zkontrolujte každý příspěvek a zvolte {pubApprove}; předtím nic neodejde, pokud kanál nepublikuje sám.",
        "{postingRhythm} na obrazovce {media} určuje týdenní termíny, které marketingový agent plní."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Nechte agenta pracovat podle plánu",
      "k": "plán automatizace přehled zprávy předvolba obnovit konec čas",
      "s": [
        "Otevřete {automation} a zvolte {newSchedule}.",
        "Vyberte agenta a časy a dny, nebo předvolbu jako ranní přehled či přehled zpráv.",
        "Nastavte konec, pokud má plán skončit sám, potvrďte a uložte.",
        "Skončený plán nabízí {resume}; když jeho konec uplynul, zvolte nový konec nebo žádný."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Nechat kontrolovat každou odpověď",
      "k": "kontrola test příkaz poradce revize záložní",
      "s": [
        "Otevřete {agents}, vyberte agenta a najděte {runSettings}.",
        "{testCommand}, například npm test, se spustí po změnách agenta; běh řekne, zda kontrola prošla.",
        "{advisor}, agent, který jen čte, posoudí každou odpověď vlastním účtem.",
        "{isolated} drží změny stranou, dokud je nepoužijete."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Hlídat změny webových stránek",
      "k": "hlídat stránky změna sledování interval web",
      "s": [
        "Otevřete {automation}, zvolte {newSchedule} a pak {kindWatch}.",
        "Do pole {watchedPages} napište jednu adresu na řádek a k tomu počet minut mezi kontrolami.",
        "Agent se spustí jen tehdy, když se stránka změnila; historie řekne, kdy se nic nezměnilo."
      ],
      "n": "Načítají se jen veřejné stránky: nikdy stránka z vaší vlastní sítě ani z tohoto počítače."
    },
    "news": {
      "c": "automation",
      "t": "Dostávat přehled zpráv",
      "k": "zprávy rss atom zdroje přehled ráno",
      "s": [
        "Otevřete {automation}, zvolte {newSchedule} a nastavte {preset} na {presetNews}.",
        "Zadejte jednu až dvacet adres RSS nebo Atom a kolik hodin zpátky smějí zprávy sahat.",
        "Velmar zdroje přečte sám a předá agentovi zprávy; {presetBriefing} místo toho shrne váš den."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Předávat práci od agenta k agentovi",
      "k": "postup kroky schválení řetězec",
      "s": [
        "Otevřete {automation}, zvolte {workflows} a {newWorkflow}.",
        "{addAgentStep} pro každého agenta a jeho úkol; {addApprovalStep} tam, kde chcete práci zkontrolovat.",
        "{workflowSave}, pak {workflowStart}. U kroku schválení si přečtěte výsledek a zvolte {workflowApprove} nebo {workflowReject}.",
        "Postup se může také spouštět sám každý den v pevný čas."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Naučit agenta dovednosti",
      "k": "dovednosti dovednost složka pokyny zkontrolované",
      "s": [
        "Otevřete {agents}, vyberte agenta a najděte {skills}.",
        "Zaškrtněte vestavěné dovednosti, které smí používat, a zvolte {saveSkills}; dovednost si přečte celou, když jí úkol odpovídá.",
        "{nativeSkills} převezme složku se souborem SKILL.md pro účet Codex nebo Claude Code; použijí se jen soubory, které jste zkontrolovali."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Úkoly a nápady v Organizéru",
      "k": "organizér úkoly nápady kalendář",
      "s": [
        "Otevřete {organiser}, kde jsou vaše otevřené úkoly, nápady a kalendář.",
        "Přidejte úkol nebo nápad do jeho seznamu; agenti s plánem návrhů dostanou ty otevřené."
      ]
    },
    "calendar": {
      "c": "organize",
      "t": "Odebírat kalendář",
      "k": "kalendář události ical webcal odběr program",
      "s": [
        "Otevřete {organiser} a zvolte {calendars}.",
        "Vložte soukromou adresu kalendáře (https nebo webcal), zvolte {calTry} a pak {calAdd}.",
        "Zobrazí se příštích 14 dní; agenti vaše události vidí v přehledech a návrzích."
      ],
      "n": "Velmar kalendář jen čte; nikdy ho nemění."
    },
    "templates": {
      "c": "organize",
      "t": "Znovu použít, co jste jednou připravili",
      "k": "šablona znovu použít předvolba export import soubor",
      "s": [
        "{preset} plánu vyplní hotový úkol: {presetBriefing}, {presetNews} nebo {presetSuggest}; upravte ho podle sebe.",
        "{workflowExport} uloží postup do souboru; {workflowImport} ho zase načte, tady nebo v jiném počítači.",
        "{postingRhythm} projektu začíná ze šablony týdenních termínů."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Dát agentům své dokumenty",
      "k": "znalosti dokumenty pdf word text pasáže",
      "s": [
        "Otevřete {organiser} a zvolte {knowledge}.",
        "{docAdd}: PDF, Word, text, Markdown, CSV, JSON nebo HTML, pro jeden projekt nebo pro všechny.",
        "Agenti použijí pasáže, které se k požadavku hodí; odebráním dokumentu zůstane samotný soubor, kde je."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Nápady a deník",
      "k": "nápady deník den poznámka běhy",
      "s": [
        "V části {organiser} uchovává oddíl {ideas} vaše nápady: napište nápad a zvolte {ideasAdd}.",
        "{journal} ukáže ke každému dni běhy, agenty a projekty, s vaší vlastní poznámkou ke dni."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Vést nástěnku vize",
      "k": "vize nástěnka cíle obrázky karty koláž",
      "s": [
        "Otevřete {vision} a zvolte {visionNew}.",
        "{visionAddCard}: obrázek, odkaz, citát, poznámka, cíl nebo barvy. Obrázky vložte nebo přetáhněte na nástěnku.",
        "Napište popis stylu, kterým se agenti řídí, a pokud chcete, ukazujte nástěnku v kartě dne."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Podívat se, jak práce šla",
      "k": "statistiky běhy tokeny selhané agenti modely",
      "s": [
        "Otevřete {stats} a zvolte {statsPeriod}.",
        "Počítají se dokončené a selhané běhy a tokeny, po dnech, hodinách a dnech v týdnu a podle agenta, projektu, modelu a účtu.",
        "Každý graf lze ukázat jako tabulku."
      ]
    },
    "office": {
      "c": "data",
      "t": "Co vaši agenti právě dělají",
      "k": "kancelář pracuje teď běží činnost deník",
      "s": [
        "Na obrazovce {chats} ukazuje pracující běh svou kartu s tím, co dělá, časem a tokeny.",
        "{runDetails} ukáže každý krok jeho činnosti a jeho záznam.",
        "{organiser}, {journal} vypíše běhy každého dne; {stats} je shrnou."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Oznámení na ploše",
      "k": "oznámení upozornění plocha schválení hotovo",
      "s": [
        "Když okno není v popředí, Velmar ukáže oznámení na ploše, když běh čeká na vaše schválení nebo vás potřebuje a když plán skončil nebo se nemohl spustit.",
        "Klikněte na oznámení: okno otevře chat nebo obrazovku, které se týká."
      ]
    },
    "import": {
      "c": "data",
      "t": "Přeneste chaty z jiné služby",
      "k": "import export chaty archiv projekt",
      "s": [
        "Otevřete {settings}, najděte {importChats} a vyberte jeden nebo více exportních souborů.",
        "Každý soubor se nejdřív prohlédne a ukáže, co obsahuje; vyberte ten, který se má načíst.",
        "Před importem zvolte projekt pro každý chat, nebo jeden pro všechny, a potvrďte."
      ],
      "n": "Importují se jen konverzace; ostatní části zůstanou v původním archivu."
    },
    "history": {
      "c": "data",
      "t": "Najít dřívější chat",
      "k": "historie hledání archiv štítky filtr staré chaty",
      "s": [
        "Na obrazovce {chats} pište do pole {searchChats}; {filters} zúží výběr podle agenta, projektu, druhu a data.",
        "{archiveChat} odebere chat ze seznamu; {archivedOnly} ho zase najde. {addTag} chaty označí.",
        "Které dřívější chaty smí agent prohledávat, určuje jeho nastavení {agentHistory}; pro jediný požadavek zaškrtněte v části {moreOptions}: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Co si Velmar pamatuje",
      "k": "paměť poznámky zapamatovat agent zastaralé",
      "s": [
        "Otevřete {organiser} a zvolte {memory}.",
        "{memoryAdd}: napište, na co mají agenti pamatovat, pro jeden projekt nebo společně pro všechny.",
        "Poznámky uložené agentem jsou označené; kteroukoli můžete upravit nebo smazat."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Zamknout Velmar",
      "k": "zámek heslo soukromí nečinnost bezpečnost",
      "s": [
        "Otevřete {settings} a najděte {appLock}.",
        "Zapněte ho: Velmar se pak spouští zamčený a ptá se na systémové heslo.",
        "Zvolte, po kolika minutách nečinnosti se zamkne, nebo použijte {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Zálohy a obnovení",
      "k": "záloha obnovení kopie",
      "s": [
        "Otevřete {settings} a najděte {backups}.",
        "Udělejte zálohu hned, nebo nechte aplikaci dělat automatické.",
        "Obnovení nejdřív ukáže, co záloha obsahuje, a teprve pak nahradí pracovní prostor."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Používat Velmar z telefonu",
      "k": "telefon mobil spárovat qr tailscale vzdáleně",
      "s": [
        "Otevřete {settings}, najděte {phoneAccess} a zapněte ho.",
        "Zvolte {pairRelay} nebo {pairTailscale}, naskenujte QR kód telefonem a zadejte kód.",
        "Spárované telefony jsou vypsané; zablokovaný telefon se už k Velmaru nepřipojí."
      ],
      "n": "Párovací kód platí jednou a 10 minut."
    },
    "problems": {
      "c": "data",
      "t": "Když se něco pokazí",
      "k": "problém podpora zpráva chyba zpětná vazba",
      "s": [
        "Otevřete {settings} a najděte {helpSection}.",
        "{supportReport} ukáže fakta o tomto počítači a pracovním prostoru bez vašeho obsahu; uložte ji nebo přiložte.",
        "{reportProblem}: popište, co se stalo, a přiložte soubory, pokud pomohou; {problemReview} ukáže přesně, co opustí váš počítač, než to odešlete."
      ]
    }
  }
};
