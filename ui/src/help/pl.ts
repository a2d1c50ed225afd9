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
        "Wybierz Dodaj konto i sposób dostępu do modelu: klucz API usługi, model lokalny albo program agenta zainstalowany na tym komputerze.",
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
    "stop-retry": {
      "c": "chat",
      "t": "Zatrzymaj uruchomienie lub spróbuj ponownie",
      "k": "zatrzymać anulować ponowić uruchomienie błąd",
      "s": [
        "Gdy agent pracuje, jego karta w czacie pokazuje, co robi, czas i tokeny.",
        "Zatrzymaj od razu kończy uruchomienie; to, co zrobił, zostaje w czacie.",
        "Nieudane uruchomienie pokazuje powód tak, jak podała go usługa; wyślij wiadomość ponownie lub zmień konto w opcjach uruchomienia."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Utwórz agenta",
      "k": "agent nowy uprawnienia model instrukcje",
      "s": [
        "Otwórz {agents} i wybierz Nowy agent.",
        "Nadaj mu nazwę, wybierz konto i model i napisz instrukcje.",
        "Wybierz, co może robić: tylko odpowiadać, czytać folder roboczy albo po Twojej zgodzie zmieniać pliki."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Utwórz projekt i nadaj mu ikonę",
      "k": "projekt folder ikona instrukcje",
      "s": [
        "Otwórz {projects} i wybierz Nowy projekt.",
        "Nazwij go i połącz folder roboczy, jeśli jego czaty mają pracować na plikach.",
        "Projekt, którego nazwa pasuje do znanego motywu, sam dostaje ikonę; w przeciwnym razie wybierz jedną z proponowanych."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Połącz usługę kluczem API",
      "k": "api klucz usługa połączyć",
      "s": [
        "Otwórz {accounts}, wybierz Dodaj konto, a potem Klucz API.",
        "Wybierz usługę, wklej klucz i zapisz.",
        "Konto pokaże modele usługi; agent użyje potem jednego z nich."
      ],
      "n": "Klucz można później wymienić; stary nie jest pokazywany."
    },
    "business-profile": {
      "c": "business",
      "t": "Opisz swoją firmę raz",
      "k": "firma profil ton głos",
      "s": [
        "Otwórz {settings} i znajdź Profil firmy.",
        "Napisz, kim jesteś, co oferujesz i jak chcesz brzmieć.",
        "Agenci, którzy piszą za Ciebie, dostają ten opis razem z zadaniem."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Niech agent pracuje według harmonogramu",
      "k": "harmonogram automatyzacja przegląd wiadomości szablon wznowić koniec czas",
      "s": [
        "Otwórz {automation} i wybierz Nowy harmonogram.",
        "Wybierz agenta oraz godziny i dni albo szablon, na przykład poranny przegląd lub przegląd wiadomości.",
        "Ustaw koniec, jeśli harmonogram ma sam się zakończyć, potwierdź i zapisz.",
        "Zakończony harmonogram oferuje Wznów; jeśli jego koniec minął, wybierz nowy koniec albo żaden."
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
    "import": {
      "c": "data",
      "t": "Przenieś czaty z innej usługi",
      "k": "import eksport czaty archiwum projekt",
      "s": [
        "Otwórz {settings}, znajdź Import czatów i wybierz jeden lub więcej plików eksportu.",
        "Każdy plik jest najpierw przeglądany i pokazuje, co zawiera; wybierz ten do wczytania.",
        "Przed importem wybierz projekt dla każdego czatu albo jeden dla wszystkich i potwierdź."
      ],
      "n": "Importowane są tylko rozmowy; reszta zostaje w oryginalnym archiwum."
    },
    "backups": {
      "c": "data",
      "t": "Kopie zapasowe i przywracanie",
      "k": "kopia zapasowa przywrócić",
      "s": [
        "Otwórz {settings} i znajdź Kopie zapasowe.",
        "Zrób kopię teraz albo pozwól aplikacji robić automatyczne.",
        "Przywracanie najpierw pokazuje, co zawiera kopia, a dopiero potem zastępuje obszar roboczy."
      ]
    }
  }
};
