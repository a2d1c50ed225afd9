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
        "Kies Account toevoegen en hoe u het model bereikt: met de API-sleutel van een dienst, een lokaal model of een agentprogramma op deze computer.",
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
    "stop-retry": {
      "c": "chat",
      "t": "Een run stoppen of opnieuw proberen",
      "k": "stoppen annuleren opnieuw run mislukt",
      "s": [
        "Terwijl een agent werkt, toont zijn kaart in de chat wat hij doet, de tijd en de tokens.",
        "Stoppen beëindigt de run meteen; wat hij al deed, blijft in de chat.",
        "Een mislukte run toont de reden zoals de dienst die gaf; stuur het bericht opnieuw of kies een ander account in de runopties."
      ]
    },
    "create-agent": {
      "c": "agents",
      "t": "Een agent maken",
      "k": "agent nieuw rechten model instructies",
      "s": [
        "Open {agents} en kies Nieuwe agent.",
        "Geef hem een naam, kies account en model en schrijf zijn instructies.",
        "Kies wat hij mag: alleen antwoorden, de werkmap lezen of na uw goedkeuring bestanden wijzigen."
      ]
    },
    "create-project": {
      "c": "projects",
      "t": "Een project maken en een pictogram geven",
      "k": "project map pictogram instructies",
      "s": [
        "Open {projects} en kies Nieuw project.",
        "Geef het een naam en koppel een werkmap als de chats met bestanden moeten werken.",
        "Een project waarvan de naam bij een bekend motief past, krijgt vanzelf zijn pictogram; anders kiest u een van de aangeboden."
      ]
    },
    "api-key": {
      "c": "accounts",
      "t": "Een dienst koppelen met een API-sleutel",
      "k": "api sleutel dienst koppelen",
      "s": [
        "Open {accounts}, kies Account toevoegen en dan API-sleutel.",
        "Kies de dienst, plak de sleutel en sla op.",
        "Het account toont de modellen van de dienst; een agent gebruikt er daarna een van."
      ],
      "n": "Een sleutel kan later worden vervangen; de oude wordt niet getoond."
    },
    "business-profile": {
      "c": "business",
      "t": "Beschrijf uw bedrijf één keer",
      "k": "bedrijf profiel toon stem",
      "s": [
        "Open {settings} en zoek Bedrijfsprofiel.",
        "Schrijf wie u bent, wat u aanbiedt en hoe u wilt klinken.",
        "Agents die voor u schrijven, krijgen deze beschrijving bij hun taak."
      ]
    },
    "scheduled": {
      "c": "automation",
      "t": "Laat een agent volgens planning werken",
      "k": "planning automatisering overzicht nieuws sjabloon hervatten einde tijd",
      "s": [
        "Open {automation} en kies Nieuwe planning.",
        "Kies de agent en de tijden en dagen, of een sjabloon zoals het ochtendoverzicht of het nieuwsoverzicht.",
        "Stel een einde in als de planning vanzelf moet stoppen, bevestig en sla op.",
        "Een geëindigde planning biedt Hervatten; is het einde voorbij, kies dan een nieuw einde of geen."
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
    "import": {
      "c": "data",
      "t": "Chats uit een andere dienst overnemen",
      "k": "import export chats archief project",
      "s": [
        "Open {settings}, zoek Chats importeren en kies een of meer exportbestanden.",
        "Elk bestand wordt eerst bekeken en toont wat het bevat; kies het bestand dat gelezen wordt.",
        "Kies vóór de import een project voor elke chat, of één voor alle, en bevestig."
      ],
      "n": "Alleen gesprekken worden geïmporteerd; de rest blijft in het oorspronkelijke archief."
    },
    "backups": {
      "c": "data",
      "t": "Back-ups en herstel",
      "k": "back-up herstellen kopie",
      "s": [
        "Open {settings} en zoek Back-ups.",
        "Maak nu een back-up of laat de app automatische maken.",
        "Een herstel toont eerst wat de back-up bevat en vervangt pas daarna de werkruimte."
      ]
    }
  }
};
