import type { HelpTable } from './types';

export const help: HelpTable = {
  "cats": {
    "start": "Pierwsze kroki",
    "chat": "Czat i wiadomości",
    "agents": "Agenci",
    "projects": "Projekty i pliki",
    "accounts": "Konta i połączenia",
    "business": "Firma i komunikacja",
    "automation": "Automatyzacja",
    "organize": "Organizacja pracy",
    "data": "Dane, bezpieczeństwo i pomoc"
  },
  "a": {
    "first-account": {
      "c": "start",
      "t": "Dodaj pierwsze konto",
      "k": "konto klucz usługa program połączyć start",
      "s": [
        "Otwórz {accounts} na pasku po lewej.",
        "Wybierz {addAccount} i sposób dostępu do modelu: klucz API usługi, model lokalny albo program agenta zainstalowany na tym komputerze.",
        "Wypełnij formularz i zapisz. Konto zostanie od razu sprawdzone i pokaże swoje modele."
      ],
      "n": "Klucze są przechowywane w obszarze roboczym w postaci zaszyfrowanej i nigdy więcej nie są pokazywane w całości."
    },
    "first-task": {
      "c": "start",
      "t": "Daj agentowi pierwsze zadanie",
      "k": "agent czat zadanie wiadomość wysłać",
      "s": [
        "Otwórz {agents} i utwórz agenta: nazwę, konto i to, co może robić.",
        "Otwórz {chats}, zacznij z nim nowy czat i napisz, czego potrzebujesz. Enter wysyła, Shift+Enter dodaje wiersz.",
        "Uruchomienie, które chce zmieniać pliki lub uruchamiać programy, najpierw czeka na Twoją zgodę."
      ]
    },
    "modes": {
      "c": "start",
      "t": "Jak daleko może się posunąć agent",
      "k": "tryb uprawnienie odczyt praca kopia punkt przywracania szybka",
      "s": [
        "Każde uruchomienie działa w jednym trybie: tylko odpowiada, czyta folder projektu, edytuje pliki w folderze roboczym albo pracuje na prywatnej kopii folderu.",
        "Tryb wynika z ustawienia {agentPermission} agenta; karta zatwierdzenia uruchomienia pokazuje go, zanim ono się zacznie.",
        "Zanim uruchomienie zmieni pliki, Velmar tworzy punkt przywracania folderu; na prywatnej kopii widzisz zmiany i sam je stosujesz.",
        "Przy krótkim pytaniu otwórz {moreOptions} pod wiadomością i zaznacz {quickAnswer}: agent odpowie tylko na podstawie czatu."
      ]
    },
    "look": {
      "c": "start",
      "t": "Zmiana wyglądu i języka",
      "k": "motyw ciemny jasny wygląd język ikony kompaktowy",
      "s": [
        "Otwórz {settings} i znajdź {appearance}.",
        "Wybierz {themeSystem}, {themeLight} lub {themeDark}; okno zmienia się od razu.",
        "W sekcji {language} wybierz jeden z dziewięciu języków. Agenci też odpowiadają w twoim języku.",
        "Zaznacz {compactNavigation}, aby pasek był wąski."
      ]
    },
    "navigation": {
      "c": "start",
      "t": "Poruszanie się po oknie",
      "k": "nawigacja pasek skrót klawiatura wyszukiwanie ctrl lista",
      "s": [
        "Pasek po lewej prowadzi do każdego ekranu, od {dashboard} i {chats} po {settings} i {help}.",
        "Ctrl+K przenosi do pola {searchChats}; Ctrl+N zaczyna nowy czat.",
        "W wąskim oknie lista obok ekranu się chowa; przycisk listy w nagłówku ekranu ją przywraca.",
        "Na ekranie {settings} pole wyszukiwania na górze znajduje ustawienie po nazwie."
      ]
    },
    "reception": {
      "c": "start",
      "t": "Twoja strona startowa",
      "k": "pulpit start powitanie ceny imieniny święto",
      "s": [
        "Otwórz {dashboard}, aby zobaczyć powitanie i to, co wybrałeś: ceny kryptowalut lub akcji, imieniny i święta oraz podsumowanie dnia z KivoBota.",
        "Co pokazuje, wybierzesz na ekranie {settings}, w sekcji {dashboardSettings}; {refresh} pobiera wszystko ponownie.",
        "Wartość, której nie udało się pobrać, mówi o tym i pokazuje ostatnią znaną."
      ]
    },
    "write-while-working": {
      "c": "chat",
      "t": "Pisanie do agenta w trakcie pracy",
      "k": "kierowanie trwające dodać wiadomość w trakcie",
      "s": [
        "Gdy uruchomienie pracuje, pisz w polu wiadomości jak zwykle i wysyłaj.",
        "Wiadomość trafia do trwającego zadania, a czat informuje, że została przekazana; agent uwzględnia ją w dalszej pracy.",
        "Aby zamiast tego zakończyć uruchomienie, wybierz {stop}."
      ]
    },
    "images-files": {
      "c": "chat",
      "t": "Wysyłanie obrazów i plików",
      "k": "załącznik plik obraz wklej upuść pdf",
      "s": [
        "Wybierz {attachFiles} obok pola wiadomości, upuść pliki na czat albo wklej obraz.",
        "Pliki do wysłania są wymienione nad polem; usuń plik jego krzyżykiem.",
        "Załączniki wymagają agenta z kontem Codex, Claude Code albo agenta ACP; w przeciwnym razie przycisk mówi, dlaczego jest wyłączony.",
        "Obrazy utworzone przez agenta pojawiają się w sekcji {generatedImages}; {fileReveal} pokazuje plik tam, gdzie leży na dysku."
      ]
    },
    "dictation": {
      "c": "chat",
      "t": "Dyktowanie zamiast pisania",
      "k": "dyktowanie głos mowa mikrofon transkrypcja nagranie",
      "s": [
        "Raz pobierz model mowy: {settings}, {speech}, {speechDownload}.",
        "W czacie wybierz {dictate}, mów i zatrzymaj: tekst trafi do pola wiadomości, abyś go sprawdził.",
        "{transcribeRecording} zamienia plik dźwiękowy na tekst i dołącza transkrypcję."
      ],
      "n": "Mowa jest rozpoznawana na tym komputerze; żadne nagranie go nie opuszcza."
    },
    "web-research": {
      "c": "chat",
      "t": "Wyszukiwanie w sieci przez agenta",
      "k": "sieć wyszukiwanie internet strony badanie przeglądarka",
      "s": [
        "Otwórz {agents}, wybierz agenta i sprawdź, czy {toolWeb} jest włączone w sekcji {agentTools}.",
        "Poproś w czacie, co ma sprawdzić; jego karta wymienia przeczytane strony.",
        "Do stron, na których trzeba klikać albo się logować, daj mu własną przeglądarkę."
      ]
    },
    "chat-model": {
      "c": "chat",
      "t": "Wybór modelu, który odpowiada",
      "k": "model konto wysiłek routing rozumowanie rola",
      "s": [
        "Czat odpowiada kontem i modelem swojego agenta; zmienisz je na ekranie {agents}.",
        "Dla jednej wiadomości otwórz {moreOptions}: {effort} ustala, jak długo model myśli, {routeAs} pozwala routingowi wybrać konto i model.",
        "Agent z kontem {automatic} korzysta z sekcji {routing} na ekranie {settings}: które konto i model obsługują planowanie, przegląd i pozostałe role."
      ]
    },
    "context": {
      "c": "chat",
      "t": "Co agent pamięta z czatu",
      "k": "kontekst podsumowanie długi czat tokeny gałąź wcześniejsza wiadomość",
      "s": [
        "Otwórz {contextTitle} nad polem wiadomości: widać tam, ile wiadomości idzie z następną prośbą i co obejmuje podsumowanie.",
        "Długi czat sam dostaje podsumowanie; {summarizeNow} tworzy je od razu.",
        "Aby kontynuować od wcześniejszej wiadomości, wybierz przy niej {branchHere}; późniejsze wiadomości zostają, ale nie idą z prośbą.",
        "Automatyczne podsumowania wyłączysz na ekranie {settings}, {summaries}."
      ]
    },
    "stop-retry": {
      "c": "chat",
      "t": "Zatrzymaj uruchomienie lub spróbuj ponownie",
      "k": "zatrzymać anulować ponowić uruchomienie błąd",
      "s": [
        "Gdy agent pracuje, jego karta w czacie pokazuje, co robi, czas i tokeny.",
        "{stop} od razu kończy uruchomienie; to, co zrobił, zostaje w czacie.",
        "Nieudane uruchomienie pokazuje powód tak, jak podała go usługa; wyślij wiadomość ponownie albo daj agentowi inne konto na ekranie {agents}."
      ]
    },
    "approvals": {
      "c": "chat",
      "t": "Zatwierdzanie tego, co agent chce zrobić",
      "k": "zatwierdź odrzuć uprawnienie zezwól narzędzie pytaj",
      "s": [
        "Uruchomienie, które potrzebuje twojej zgody, czeka w czacie z trybem, modelem, kontem i prośbą: wybierz {approve} albo {reject}.",
        "Gdy pracujący agent prosi o narzędzie, wybierz {allowOnce}, {allowAlways} albo {deny}; zawsze dozwolone narzędzia są w ustawieniach agenta.",
        "Zaznacz {autoApprove} u agenta tylko wtedy, gdy jego uruchomienia mogą startować bez ciebie."
      ]
    },
    "answers": {
      "c": "chat",
      "t": "Praca z odpowiedzią",
      "k": "odpowiedź kopiuj kod szczegóły zmiany zastosuj odrzuć przywróć eksport",
      "s": [
        "{copyAnswer} i {copyCode} kopiują tekst do schowka.",
        "{runDetails} pokazuje aktywność, dziennik i tokeny uruchomienia.",
        "Gdy agent zmienił pliki, zmiany są wymienione: {mergeChanges} albo {discardChanges} przy pracy na kopii, {revertChanges}, aby wrócić do punktu przywracania.",
        "{exportChat} zapisuje cały czat do pliku."
      ]
    },
    "agent-browser": {
      "c": "agents",
      "t": "Własna przeglądarka dla agenta",
      "k": "przeglądarka chromium strony logowanie karty pobrane",
      "s": [
        "Zainstaluj na tym komputerze przeglądarkę z rodziny Chromium, jeśli żadnej nie ma.",
        "Otwórz {agents}, wybierz agenta i znajdź {agentBrowser}. Pierwsze uruchomienie, które potrzebuje przeglądarki, instaluje jej narzędzie.",
        "{agentBrowserOpen} pokazuje jej karty obok czatu; możesz się tam za niego zalogować na stronie.",
        "Gdzie trafiają jego pliki, wybierzesz w sekcji {browserDownloads}."
      ],
      "n": "Przeglądarka agenta jest jego własna, oddzielna od tej, której używasz."
    },
    "create-agent": {
      "c": "agents",
      "t": "Utwórz agenta",
      "k": "agent nowy uprawnienia model instrukcje",
      "s": [
        "Otwórz {agents} i wybierz {newAgent}.",
        "Nadaj mu nazwę, wybierz konto i model i napisz instrukcje.",
        "Wybierz, co może robić: tylko odpowiadać, czytać folder roboczy albo po Twojej zgodzie zmieniać pliki."
      ]
    },
    "agent-gallery": {
      "c": "agents",
      "t": "Twarz dla agenta",
      "k": "awatar obraz twarz rysowany animowany",
      "s": [
        "Otwórz {agents} i wybierz agenta.",
        "W sekcji {avatar} wybierz jeden z rysowanych awatarów, własny obraz albo pierwszą literę jego imienia.",
        "Zapisz: awatar pojawi się na listach i obok jego wiadomości."
      ]
    },
    "permissions": {
      "c": "agents",
      "t": "Ustalanie, co agent może robić",
      "k": "uprawnienie odczyt pytaj praca pełne narzędzia programy dozwolone",
      "s": [
        "Otwórz {agents}, wybierz agenta i ustaw {agentPermission}: tylko odczyt, pytanie przed każdym narzędziem, praca w jego folderze albo pełne.",
        "W sekcji {agentTools} wyłącz to, czego nie należy oferować jego uruchomieniom.",
        "{approvedPrograms} wymienia programy, które może uruchamiać w swoim folderze roboczym; {addProgram} dodaje kolejny.",
        "{alwaysAllow} zawiera narzędzia, których używa bez pytania."
      ],
      "n": "Zatwierdzone programy działają zamknięte w folderze roboczym, bez sieci."
    },
    "personality": {
      "c": "agents",
      "t": "Rola i styl agenta",
      "k": "osobowość rola styl ton opis szkic",
      "s": [
        "Otwórz {agents} i wybierz agenta.",
        "Wpisz jego pole {agentRole} i {agentPersonality}: jak ma pracować i brzmieć.",
        "Dla nowego agenta {describeAgent} pozwala połączonemu kontu Claude Code lub Codex naszkicować te pola z kilku słów."
      ]
    },
    "plugins": {
      "c": "agents",
      "t": "Własne wtyczki i narzędzia",
      "k": "wtyczki umiejętności konektory mcp serwery narzędzi claude codex konfiguracja",
      "s": [
        "{settings}, {pluginsList} wymienia to, co ustawiłeś we własnym Claude Code i Codex; {pluginsInstall} dodaje wtyczkę z oficjalnego katalogu.",
        "U agenta zaznacz {agentPersonalSetup}; {agentPlugins} pokazuje, które wtyczki ładują jego uruchomienia.",
        "Własne programy mówiące Model Context Protocol dodasz na ekranie {settings}, {toolServers}, dla wybranych agentów."
      ]
    },
    "team": {
      "c": "agents",
      "t": "Wspólna praca zespołu agentów",
      "k": "zespół lider członkowie cel juniorzy delegowanie",
      "s": [
        "W czacie wybierz {startTeam}, wpisz cel i wybierz lidera oraz od jednego do trzech członków.",
        "Sprawdź w podglądzie, co członkowie mogą robić i widzieć, a potem {teamConfirm}.",
        "Lider planuje, członkowie wykonują swoje części, a lider sprawdza wynik; {cancelTeam} go zatrzymuje.",
        "Agent może też przekazać pracę maksymalnie trzem agentom z pola {juniors} w swoich ustawieniach."
      ]
    },
    "agent-plans": {
      "c": "agents",
      "t": "Plany agenta",
      "k": "plan plany wersje propozycje markdown",
      "s": [
        "W czacie przycisk {plans} pokazuje plany jego agenta; agent zapisuje tam plan, gdy o niego poprosisz.",
        "{planNew} pozwala napisać plan samemu; {planSave} zachowuje zmianę i poprzednią wersję.",
        "Otwórz wcześniejszą wersję i wybierz {planRestore}, aby do niej wrócić.",
        "{proposals} zbiera propozycje agentów, na przykład stałe zadanie albo umiejętność: przy każdej wybierz {proposalAccept} albo ją odrzuć."
      ]
    },
    "role-packs": {
      "c": "agents",
      "t": "Gotowy zestaw umiejętności dla agenta",
      "k": "pakiet roli umiejętności autor recenzent badacz",
      "s": [
        "Otwórz {agents}, wybierz agenta i znajdź {rolePacks}.",
        "Wybierz pakiet, np. {rolePackWriter}, {rolePackReviewer} lub {rolePackResearcher}, i zajrzyj do {rolePackPreview}.",
        "Wybierz {rolePackApply}; agent ma najwyżej osiem umiejętności, więc jeśli pakiet się nie mieści, najpierw usuń kilka."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Utwórz projekt i nadaj mu ikonę",
      "k": "projekt folder ikona instrukcje",
      "s": [
        "Otwórz {projects} i wybierz {newProject}.",
        "Nazwij go i połącz folder roboczy, jeśli jego czaty mają pracować na plikach.",
        "Projekt, którego nazwa pasuje do znanego motywu, sam dostaje ikonę; w przeciwnym razie wybierz jedną z proponowanych."
      ]
    },
    "project-instructions": {
      "c": "projects",
      "t": "Informacje o projekcie dla agentów",
      "k": "projekt instrukcje karta decyzje marka",
      "s": [
        "Otwórz {projects}, wybierz projekt i wpisz {projectInstructions}: co każdy agent powinien tam wiedzieć.",
        "{projectCard} zawiera, czego dotyczy projekt, kluczowe decyzje, bieżącą pracę i zasady marki; {projectCardSave}.",
        "Agenci mogą tylko proponować zmiany karty; przyjmij je albo odrzuć pod nią."
      ]
    },
    "cloud-folder": {
      "c": "projects",
      "t": "Praca w folderze w chmurze",
      "k": "chmura dysk folder synchronizacja folder roboczy",
      "s": [
        "Otwórz {settings} i znajdź {workFolder}.",
        "W sekcji {cloudDrives} są wymienione foldery w chmurze znalezione na tym komputerze; wybierz ten, którego chcesz używać.",
        "Albo użyj {workFolderChoose} i {workFolderPreview}, przeczytaj komunikat, potwierdź i wybierz {workFolderApply}."
      ],
      "n": "Velmar tylko zagląda do tych folderów; nigdy nie łączy się z usługami w chmurze."
    },
    "files-window": {
      "c": "projects",
      "t": "Pliki projektu",
      "k": "pliki folder załączniki terminal przeglądarka otwórz",
      "s": [
        "Otwórz {files}: każdy projekt wymienia swój folder, folder roboczy i pliki dołączone do jego czatów, od najnowszych.",
        "{filesAdd} dodaje pliki do projektu; {filesOpenFolder} i {filesWorkFolder} otwierają je w menedżerze plików.",
        "{filesTerminal} otwiera tam terminal; {filesBrowse} otwiera stronę udostępnianą przez folder roboczy, np. http://localhost:3000."
      ],
      "n": "Plik, który mógłby się uruchomić jako program, jest pokazywany w folderze zamiast otwierany."
    },
    "dev-tools": {
      "c": "projects",
      "t": "Narzędzia programisty w projekcie",
      "k": "git terminal vscode kod programista gałąź commity",
      "s": [
        "Otwórz {projects} i wybierz projekt z folderem.",
        "W sekcji {devTools}: {devToolsTerminal}, {devToolsFiles} albo {devToolsVscode}.",
        "{devToolsGit} pokazuje gałąź, zmienione pliki i ostatnie commity."
      ]
    },
    "subscription": {
      "c": "accounts",
      "t": "Subskrypcja przez program agenta",
      "k": "subskrypcja claude code codex gemini logowanie program plan",
      "s": [
        "Zainstaluj program agenta (Claude Code, Codex lub Gemini CLI) na tym komputerze.",
        "Otwórz {accounts}, wybierz {addAccount} i program w grupie {agentPrograms}.",
        "Wybierz jego własne logowanie na tym komputerze albo osobne, a potem {signIn} lub {signInTerminal}.",
        "Po zalogowaniu wybierz {checkConnection}."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Połącz usługę kluczem API",
      "k": "api klucz usługa połączyć",
      "s": [
        "Otwórz {accounts} i wybierz {addAccount}.",
        "Wybierz usługę, wklej klucz i zapisz.",
        "Konto pokaże modele usługi; agent użyje potem jednego z nich."
      ],
      "n": "Klucz można później wymienić; stary nie jest pokazywany."
    },
    "local-ai": {
      "c": "accounts",
      "t": "Model na tym komputerze",
      "k": "lokalny ollama offline model serwer prywatny",
      "s": [
        "Uruchom Ollamę albo inny lokalny serwer modeli na tym komputerze.",
        "Otwórz {accounts}, wybierz {addAccount}, a potem {serviceOllama} lub {serviceLocal}.",
        "Sprawdź adres, zapisz i wybierz dla agenta jeden ze zgłoszonych modeli."
      ],
      "n": "Tryb {modeEconomy} w sekcji {routing} najpierw próbuje lokalnych kont Ollama."
    },
    "limits": {
      "c": "accounts",
      "t": "Limity i zużycie konta",
      "k": "limity plan zużycie tokeny przydział zapasowe saldo",
      "s": [
        "Otwórz {accounts} i wybierz konto: pokazuje tokeny z ostatnich 30 dni oraz tokeny i uruchomienia na dzień.",
        "W sekcji {accountPlan} przycisk {refreshMetadata} pokazuje, ile każdego limitu zużyto i kiedy się odnowi.",
        "Daj agentowi {fallback}, aby jego uruchomienia szły dalej z innym kontem, gdy jedno dojdzie do limitu."
      ]
    },
    "renew": {
      "c": "accounts",
      "t": "Gdy logowanie wygasło",
      "k": "logowanie wygasło odnów rozłączone zaloguj ponownie",
      "s": [
        "Konto, którego logowanie wygasło, pokazuje {statusDisconnected}, a czat, który go używa, mówi o tym z odnośnikiem do konta.",
        "Otwórz konto i wybierz {signIn} lub {signInTerminal}.",
        "Potem wybierz {checkConnection} i wyślij wiadomość ponownie."
      ]
    },
    "apps": {
      "c": "accounts",
      "t": "Poczta, GitHub i programy",
      "k": "poczta imap github połączenia serwery narzędzi programy aplikacje",
      "s": [
        "{settings}, {mailChannel}: skrzynka, którą agenci mogą czytać i przeszukiwać i w której zapisują szkice; nic nie jest wysyłane.",
        "{connections}: dane z GitHuba tylko do odczytu, dla jednego agenta w jednym projekcie, przez twój własny program gh.",
        "{localTools}: programy, których agenci często potrzebują, sprawdzane i instalowane za twoją zgodą."
      ]
    },
    "business-profile": {
      "c": "business",
      "t": "Opisz swoją firmę raz",
      "k": "firma profil ton głos",
      "s": [
        "Otwórz {settings} i znajdź {businessProfile}.",
        "Napisz, kim jesteś, co oferujesz i jak chcesz brzmieć.",
        "Agenci, którzy piszą za Ciebie, dostają ten opis razem z zadaniem."
      ]
    },
    "company-voice": {
      "c": "business",
      "t": "Agenci piszą twoim głosem",
      "k": "głos ton słowa styl przykłady formalny marka",
      "s": [
        "Na ekranie {settings}, {businessProfile} uzupełnij ton, słowa, których używasz i unikasz, oraz przykłady własnych tekstów.",
        "Wybierz, jak zwracać się do klientów i czego nigdy nie mówić ani nie obiecywać, a potem {businessSave}.",
        "Dla postów projektu sekcja {brandKit} na ekranie {media} dodaje kolory, logo, język i hashtagi."
      ]
    },
    "contacts": {
      "c": "business",
      "t": "Kontakty biznesowe",
      "k": "kontakty osoby csv vcard firma e-mail",
      "s": [
        "Otwórz {organiser} i wybierz {contacts}.",
        "{contactNew} dodaje osobę; {contactsImport} wczytuje listę z pliku CSV lub vCard.",
        "Agenci widzą kontakty, gdy prośba dotyczy osób, do których trzeba napisać."
      ]
    },
    "promotion": {
      "c": "business",
      "t": "Promocja firmy postami",
      "k": "marketing posty social publikowanie kanał media rytm",
      "s": [
        "Zaimportuj zdjęcia i filmy projektu na ekranie {media} przyciskiem {mediaImport}. U agenta, który ma pisać posty, zaznacz: {agentMarketing}.",
        "Na ekranie {publishing}: {addChannel}; agenci proponują wtedy posty dla niego na końcu swoich odpowiedzi.",
        "Sprawdź każdy post i wybierz {pubApprove}; wcześniej nic nie wychodzi, chyba że kanał publikuje sam.",
        "{postingRhythm} na ekranie {media} ustala tygodniowe terminy, które wypełnia agent marketingowy."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Niech agent pracuje według harmonogramu",
      "k": "harmonogram automatyzacja przegląd wiadomości szablon wznowić koniec czas",
      "s": [
        "Otwórz {automation} i wybierz {newSchedule}.",
        "Wybierz agenta oraz godziny i dni albo szablon, na przykład poranny przegląd lub przegląd wiadomości.",
        "Ustaw koniec, jeśli harmonogram ma sam się zakończyć, potwierdź i zapisz.",
        "Zakończony harmonogram oferuje {resume}; jeśli jego koniec minął, wybierz nowy koniec albo żaden."
      ]
    },
    "chat-checks": {
      "c": "automation",
      "t": "Sprawdzanie każdej odpowiedzi",
      "k": "sprawdzenie test polecenie doradca przegląd zapasowe",
      "s": [
        "Otwórz {agents}, wybierz agenta i znajdź {runSettings}.",
        "{testCommand}, np. npm test, uruchamia się po zmianach agenta; uruchomienie mówi, czy sprawdzenie przeszło.",
        "{advisor}, agent, który tylko czyta, ocenia każdą odpowiedź własnym kontem.",
        "{isolated} trzyma zmiany osobno, dopóki ich nie zastosujesz."
      ]
    },
    "watchers": {
      "c": "automation",
      "t": "Obserwowanie zmian na stronach",
      "k": "obserwuj strony zmiana monitorowanie interwał witryna",
      "s": [
        "Otwórz {automation}, wybierz {newSchedule}, a potem {kindWatch}.",
        "W polu {watchedPages} wpisz jeden adres w wierszu, a obok minuty między sprawdzeniami.",
        "Agent startuje tylko wtedy, gdy strona się zmieniła; historia mówi, kiedy nic się nie zmieniło."
      ],
      "n": "Pobierane są tylko publiczne strony: nigdy strona z twojej sieci ani z tego komputera."
    },
    "news": {
      "c": "automation",
      "t": "Przegląd wiadomości",
      "k": "wiadomości rss atom kanały przegląd poranek",
      "s": [
        "Otwórz {automation}, wybierz {newSchedule} i ustaw {preset} na {presetNews}.",
        "Podaj od jednego do dwudziestu adresów RSS lub Atom i ile godzin wstecz mogą sięgać wiadomości.",
        "Velmar sam czyta kanały i przekazuje wiadomości agentowi; {presetBriefing} zamiast tego podsumowuje twój dzień."
      ]
    },
    "workflows": {
      "c": "automation",
      "t": "Przekazywanie pracy od agenta do agenta",
      "k": "przepływ kroki zatwierdzenie łańcuch",
      "s": [
        "Otwórz {automation}, wybierz {workflows} i {newWorkflow}.",
        "{addAgentStep} dla każdego agenta i jego zadania; {addApprovalStep} tam, gdzie chcesz sprawdzić pracę.",
        "{workflowSave}, potem {workflowStart}. Przy kroku zatwierdzenia przeczytaj wynik i wybierz {workflowApprove} albo {workflowReject}.",
        "Przepływ może też startować sam codziennie o ustalonej godzinie."
      ]
    },
    "skills": {
      "c": "automation",
      "t": "Uczenie agenta umiejętności",
      "k": "umiejętności umiejętność folder instrukcje sprawdzone",
      "s": [
        "Otwórz {agents}, wybierz agenta i znajdź {skills}.",
        "Zaznacz wbudowane umiejętności, których może używać, i wybierz {saveSkills}; czyta umiejętność w całości, gdy zadanie do niej pasuje.",
        "{nativeSkills} przyjmuje folder z plikiem SKILL.md dla konta Codex lub Claude Code; używane są tylko pliki, które sprawdziłeś."
      ]
    },
    "todos": {
      "c": "organize",
      "t": "Zadania i pomysły w Organizerze",
      "k": "organizer zadania pomysły kalendarz",
      "s": [
        "Otwórz {organiser}, aby zobaczyć otwarte zadania, pomysły i kalendarz.",
        "Dodaj zadanie lub pomysł do listy; agenci z harmonogramem propozycji dostają te otwarte."
      ]
    },
    "calendar": {
      "c": "organize",
      "t": "Subskrypcja kalendarza",
      "k": "kalendarz wydarzenia ical webcal subskrypcja terminarz",
      "s": [
        "Otwórz {organiser} i wybierz {calendars}.",
        "Wklej prywatny adres kalendarza (https lub webcal), wybierz {calTry}, a potem {calAdd}.",
        "Widać najbliższe 14 dni; agenci widzą twoje wydarzenia w podsumowaniach i propozycjach."
      ],
      "n": "Velmar tylko czyta kalendarz; nigdy go nie zmienia."
    },
    "templates": {
      "c": "organize",
      "t": "Ponowne użycie tego, co raz przygotowałeś",
      "k": "szablon ponowne użycie ustawienie eksport import plik",
      "s": [
        "{preset} harmonogramu wypełnia gotowe zadanie: {presetBriefing}, {presetNews} lub {presetSuggest}; zmień je, jak chcesz.",
        "{workflowExport} zapisuje przepływ do pliku; {workflowImport} wczytuje go z powrotem, tutaj lub na innym komputerze.",
        "{postingRhythm} projektu zaczyna się od szablonu tygodniowych terminów."
      ]
    },
    "knowledge": {
      "c": "organize",
      "t": "Twoje dokumenty dla agentów",
      "k": "wiedza dokumenty pdf word tekst fragmenty",
      "s": [
        "Otwórz {organiser} i wybierz {knowledge}.",
        "{docAdd}: PDF, Word, tekst, Markdown, CSV, JSON lub HTML, dla jednego projektu albo dla wszystkich.",
        "Agenci korzystają z fragmentów pasujących do prośby; usunięcie dokumentu zostawia sam plik na miejscu."
      ]
    },
    "ideas-journal": {
      "c": "organize",
      "t": "Pomysły i dziennik",
      "k": "pomysły dziennik dzień notatka uruchomienia",
      "s": [
        "W sekcji {organiser} część {ideas} przechowuje twoje pomysły: napisz pomysł i wybierz {ideasAdd}.",
        "{journal} pokazuje dla każdego dnia uruchomienia, agentów i projekty, z twoją notatką na ten dzień."
      ]
    },
    "vision": {
      "c": "organize",
      "t": "Tablica wizji",
      "k": "wizja tablica cele obrazy karty kolaż",
      "s": [
        "Otwórz {vision} i wybierz {visionNew}.",
        "{visionAddCard}: obraz, link, cytat, notatka, cel albo kolory. Wklej lub upuść obrazy na tablicę.",
        "Napisz opis stylu, którego trzymają się agenci, i jeśli chcesz, pokazuj tablicę w karcie dnia."
      ]
    },
    "stats": {
      "c": "organize",
      "t": "Jak poszła praca",
      "k": "statystyki uruchomienia tokeny nieudane agenci modele",
      "s": [
        "Otwórz {stats} i wybierz {statsPeriod}.",
        "Liczone są zakończone i nieudane uruchomienia oraz tokeny, według dnia, godziny i dnia tygodnia oraz według agenta, projektu, modelu i konta.",
        "Każdy wykres można pokazać jako tabelę."
      ]
    },
    "office": {
      "c": "data",
      "t": "Co teraz robią twoi agenci",
      "k": "biuro pracuje teraz trwa aktywność dziennik",
      "s": [
        "Na ekranie {chats} pracujące uruchomienie pokazuje kartę z tym, co robi, czasem i tokenami.",
        "{runDetails} pokazuje każdy krok jego aktywności i dziennik.",
        "{organiser}, {journal} wymienia uruchomienia każdego dnia; {stats} je podsumowuje."
      ]
    },
    "notifications": {
      "c": "data",
      "t": "Powiadomienia na pulpicie",
      "k": "powiadomienia powiadomienie pulpit zatwierdzenie gotowe",
      "s": [
        "Gdy okno nie jest na wierzchu, Velmar pokazuje powiadomienie, kiedy uruchomienie czeka na twoją zgodę albo cię potrzebuje oraz kiedy harmonogram się zakończył lub nie mógł wystartować.",
        "Kliknij powiadomienie: okno otworzy czat albo ekran, którego ono dotyczy."
      ]
    },
    "import": {
      "c": "data",
      "t": "Przenieś czaty z innej usługi",
      "k": "import eksport czaty archiwum projekt",
      "s": [
        "Otwórz {settings}, znajdź {importChats} i wybierz jeden lub więcej plików eksportu.",
        "Każdy plik jest najpierw przeglądany i pokazuje, co zawiera; wybierz ten do wczytania.",
        "Przed importem wybierz projekt dla każdego czatu albo jeden dla wszystkich i potwierdź."
      ],
      "n": "Importowane są tylko rozmowy; reszta zostaje w oryginalnym archiwum."
    },
    "history": {
      "c": "data",
      "t": "Odszukanie wcześniejszego czatu",
      "k": "historia wyszukiwanie archiwum tagi filtr stare czaty",
      "s": [
        "Na ekranie {chats} wpisz tekst w pole {searchChats}; {filters} zawężają według agenta, projektu, rodzaju i dat.",
        "{archiveChat} usuwa czat z listy; {archivedOnly} odnajduje go znowu. {addTag} oznacza czaty.",
        "To, które wcześniejsze czaty agent może przeszukiwać, ustawia się w polu {agentHistory}; dla jednej prośby zaznacz w sekcji {moreOptions}: {includeHistory}."
      ]
    },
    "memory": {
      "c": "data",
      "t": "Co pamięta Velmar",
      "k": "pamięć notatki zapamiętaj agent nieaktualne",
      "s": [
        "Otwórz {organiser} i wybierz {memory}.",
        "{memoryAdd}: zapisz, o czym agenci mają pamiętać, dla jednego projektu albo wspólnie dla wszystkich.",
        "Notatki zapisane przez agenta są oznaczone; każdą możesz edytować lub usunąć."
      ]
    },
    "app-lock": {
      "c": "data",
      "t": "Blokada Velmara",
      "k": "blokada hasło prywatność bezczynność bezpieczeństwo",
      "s": [
        "Otwórz {settings} i znajdź {appLock}.",
        "Włącz ją: Velmar startuje wtedy zablokowany i prosi o hasło systemowe.",
        "Wybierz, po ilu minutach bezczynności się blokuje, albo użyj {appLockNow}."
      ]
    },
    "backups": {
      "c": "data",
      "t": "Kopie zapasowe i przywracanie",
      "k": "kopia zapasowa przywrócić",
      "s": [
        "Otwórz {settings} i znajdź {backups}.",
        "Zrób kopię teraz albo pozwól aplikacji robić automatyczne.",
        "Przywracanie najpierw pokazuje, co zawiera kopia, a dopiero potem zastępuje obszar roboczy."
      ]
    },
    "phone": {
      "c": "data",
      "t": "Velmar na telefonie",
      "k": "telefon komórka parowanie qr tailscale zdalnie",
      "s": [
        "Otwórz {settings}, znajdź {phoneAccess} i włącz go.",
        "Wybierz {pairRelay} lub {pairTailscale}, zeskanuj kod QR telefonem i wpisz kod.",
        "Sparowane telefony są wymienione; zablokuj jeden, a nie połączy się już z Velmarem."
      ],
      "n": "Kod parowania działa raz, przez 10 minut."
    },
    "problems": {
      "c": "data",
      "t": "Gdy coś pójdzie nie tak",
      "k": "problem wsparcie raport błąd opinia",
      "s": [
        "Otwórz {settings} i znajdź {helpSection}.",
        "{supportReport} pokazuje fakty o tym komputerze i obszarze roboczym bez twoich treści; zapisz go lub dołącz.",
        "{reportProblem}: opisz, co się stało, i dołącz pliki, jeśli pomogą; {problemReview} pokazuje dokładnie, co opuści twój komputer, zanim wyślesz."
      ]
    }
  }
};
