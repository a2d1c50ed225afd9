// The phone's own texts in the nine languages; Czech is the page's base.
import { SCREEN_ROWS } from "./i18n_screens";

export const LANGS = ["cs", "en", "de", "es", "fr", "it", "nl", "pl", "pt"] as const;
export type Lang = (typeof LANGS)[number];

type Texts = Record<string, string>;

// Keys are the Czech texts; each row lists en, de, es, fr, it, nl, pl, pt.
const ROWS: Record<string, string[]> = {
  "Spojte telefon se svým počítačem": ["Connect your phone to your computer", "Verbinden Sie das Telefon mit Ihrem Computer", "Conecta el teléfono con tu ordenador", "Reliez votre téléphone à votre ordinateur", "Collega il telefono al computer", "Verbind je telefoon met je computer", "Połącz telefon z komputerem", "Ligue o telemóvel ao computador"],
  "V Velmar na počítači otevřete Nastavení, Telefon. Opište kód, který tam uvidíte.": ["In Velmar on the computer open Settings, Phone. Type the code you see there.", "Öffnen Sie in Velmar am Computer Einstellungen, Telefon. Geben Sie den dort angezeigten Code ein.", "En Velmar en el ordenador abre Ajustes, Teléfono. Escribe el código que verás allí.", "Dans Velmar sur l'ordinateur, ouvrez Réglages, Téléphone. Saisissez le code affiché.", "In Velmar sul computer apri Impostazioni, Telefono. Digita il codice che vedi.", "Open in Velmar op de computer Instellingen, Telefoon. Typ de code die je daar ziet.", "W Velmar na komputerze otwórz Ustawienia, Telefon. Przepisz widoczny tam kod.", "No Velmar do computador abra Definições, Telefone. Escreva o código que lá vê."],
  "Spárovat telefon": ["Pair phone", "Telefon koppeln", "Emparejar teléfono", "Appairer le téléphone", "Associa il telefono", "Telefoon koppelen", "Sparuj telefon", "Emparelhar telemóvel"],
  "Kód": ["Code", "Code", "Código", "Code", "Codice", "Code", "Kod", "Código"],
  "Počítač neodpovídá.": ["The computer is not answering.", "Der Computer antwortet nicht.", "El ordenador no responde.", "L'ordinateur ne répond pas.", "Il computer non risponde.", "De computer reageert niet.", "Komputer nie odpowiada.", "O computador não responde."],
  "Soubor je příliš velký pro přenos přes server Velmar.": ["The file is too large to send through the Velmar server.", "Die Datei ist zu groß für die Übertragung über den Velmar-Server.", "El archivo es demasiado grande para enviarlo por el servidor de Velmar.", "Le fichier est trop volumineux pour passer par le serveur Velmar.", "Il file è troppo grande per passare dal server Velmar.", "Het bestand is te groot om via de Velmar-server te versturen.", "Plik jest za duży, by przesłać go przez serwer Velmar.", "O ficheiro é demasiado grande para enviar pelo servidor Velmar."],
  "Počítač neodpovídá": ["The computer is not answering", "Der Computer antwortet nicht", "El ordenador no responde", "L'ordinateur ne répond pas", "Il computer non risponde", "De computer reageert niet", "Komputer nie odpowiada", "O computador não responde"],
  "Zkontrolujte, že Velmar na počítači běží.": ["Check that Velmar is running on the computer.", "Prüfen Sie, ob Velmar auf dem Computer läuft.", "Comprueba que Velmar se está ejecutando en el ordenador.", "Vérifiez que Velmar tourne sur l'ordinateur.", "Controlla che Velmar sia in esecuzione sul computer.", "Controleer of Velmar op de computer draait.", "Sprawdź, czy Velmar działa na komputerze.", "Verifique se o Velmar está a correr no computador."],
  "Zkusit znovu": ["Try again", "Erneut versuchen", "Reintentar", "Réessayer", "Riprova", "Opnieuw proberen", "Spróbuj ponownie", "Tentar novamente"],
  " Ukazuji poslední stav z {0}.": [" Showing the last state from {0}.", " Letzter Stand von {0}.", " Muestro el último estado de las {0}.", " Dernier état de {0}.", " Mostro l'ultimo stato delle {0}.", " Laatste stand van {0}.", " Pokazuję ostatni stan z {0}.", " A mostrar o último estado das {0}."],
  "Domů": ["Home", "Start", "Inicio", "Accueil", "Home", "Start", "Start", "Início"],
  "Chaty": ["Chats", "Chats", "Chats", "Discussions", "Chat", "Chats", "Czaty", "Conversas"],
  "Úkoly": ["To-dos", "Aufgaben", "Tareas", "Tâches", "Attività", "Taken", "Zadania", "Tarefas"],
  "Projekty": ["Projects", "Projekte", "Proyectos", "Projets", "Progetti", "Projecten", "Projekty", "Projetos"],
  "Aktivita": ["Activity", "Aktivität", "Actividad", "Activité", "Attività recenti", "Activiteit", "Aktywność", "Atividade"],
  "Čeká na schválení": ["Waiting for approval", "Wartet auf Freigabe", "Esperando aprobación", "En attente d'approbation", "In attesa di approvazione", "Wacht op goedkeuring", "Czeka na zatwierdzenie", "À espera de aprovação"],
  "Schválit": ["Approve", "Freigeben", "Aprobar", "Approuver", "Approva", "Goedkeuren", "Zatwierdź", "Aprovar"],
  "Odmítnout": ["Refuse", "Ablehnen", "Rechazar", "Refuser", "Rifiuta", "Weigeren", "Odrzuć", "Recusar"],
  "Příspěvky ke schválení": ["Posts to approve", "Beiträge zur Freigabe", "Publicaciones por aprobar", "Publications à approuver", "Post da approvare", "Berichten om goed te keuren", "Posty do zatwierdzenia", "Publicações por aprovar"],
  "Zatím tu nic není.": ["Nothing here yet.", "Noch nichts hier.", "Aún no hay nada.", "Rien pour l'instant.", "Ancora niente qui.", "Hier is nog niets.", "Nic tu jeszcze nie ma.", "Ainda não há nada."],
  "Napište zprávu": ["Write a message", "Nachricht schreiben", "Escribe un mensaje", "Écrire un message", "Scrivi un messaggio", "Schrijf een bericht", "Napisz wiadomość", "Escreva uma mensagem"],
  "Odeslat": ["Send", "Senden", "Enviar", "Envoyer", "Invia", "Verzenden", "Wyślij", "Enviar"],
  "Přiložit obrázek": ["Attach a picture", "Bild anhängen", "Adjuntar imagen", "Joindre une image", "Allega immagine", "Afbeelding bijvoegen", "Dołącz obraz", "Anexar imagem"],
  "Diktovat": ["Dictate", "Diktieren", "Dictar", "Dicter", "Detta", "Dicteren", "Dyktuj", "Ditar"],
  "Zastavit": ["Stop", "Stopp", "Detener", "Arrêter", "Ferma", "Stoppen", "Zatrzymaj", "Parar"],
  "Zpět": ["Back", "Zurück", "Atrás", "Retour", "Indietro", "Terug", "Wstecz", "Voltar"],
  "Pracuje…": ["Working…", "Arbeitet…", "Trabajando…", "Au travail…", "Al lavoro…", "Bezig…", "Pracuje…", "A trabalhar…"],
  "Nastavení": ["Settings", "Einstellungen", "Ajustes", "Réglages", "Impostazioni", "Instellingen", "Ustawienia", "Definições"],
  "Jazyk": ["Language", "Sprache", "Idioma", "Langue", "Lingua", "Taal", "Język", "Idioma"],
  "Vzhled": ["Appearance", "Aussehen", "Apariencia", "Apparence", "Aspetto", "Uiterlijk", "Wygląd", "Aparência"],
  "Zrušit spárování": ["Unpair", "Kopplung aufheben", "Desemparejar", "Dissocier", "Disassocia", "Ontkoppelen", "Rozłącz", "Desemparelhar"],
  "Připojeno": ["Connected", "Verbunden", "Conectado", "Connecté", "Connesso", "Verbonden", "Połączono", "Ligado"],
  "Odpojeno": ["Disconnected", "Getrennt", "Desconectado", "Déconnecté", "Disconnesso", "Verbroken", "Rozłączono", "Desligado"],
  "Nedostupný": ["Unavailable", "Nicht erreichbar", "No disponible", "Indisponible", "Non disponibile", "Niet bereikbaar", "Niedostępny", "Indisponível"],
  "Hotovo": ["Done", "Fertig", "Hecho", "Terminé", "Fatto", "Klaar", "Gotowe", "Concluído"],
  "Selhalo": ["Failed", "Fehlgeschlagen", "Falló", "Échec", "Non riuscito", "Mislukt", "Niepowodzenie", "Falhou"],
  "Běží": ["Running", "Läuft", "En curso", "En cours", "In corso", "Bezig", "Trwa", "Em curso"],
  "Čeká": ["Waiting", "Wartet", "Esperando", "En attente", "In attesa", "Wacht", "Czeka", "À espera"],
  "právě teď": ["just now", "gerade eben", "ahora mismo", "à l'instant", "proprio ora", "zojuist", "przed chwilą", "agora mesmo"],
  "před {0} min": ["{0} min ago", "vor {0} Min.", "hace {0} min", "il y a {0} min", "{0} min fa", "{0} min geleden", "{0} min temu", "há {0} min"],
  "před {0} h": ["{0} h ago", "vor {0} Std.", "hace {0} h", "il y a {0} h", "{0} h fa", "{0} u geleden", "{0} godz. temu", "há {0} h"],
  "včera": ["yesterday", "gestern", "ayer", "hier", "ieri", "gisteren", "wczoraj", "ontem"],
  "Nic jsem neslyšel. Zkuste to znovu.": ["I heard nothing. Try again.", "Ich habe nichts gehört. Bitte erneut versuchen.", "No he oído nada. Inténtalo de nuevo.", "Je n'ai rien entendu. Réessayez.", "Non ho sentito nulla. Riprova.", "Ik hoorde niets. Probeer het opnieuw.", "Nic nie usłyszałem. Spróbuj ponownie.", "Não ouvi nada. Tente novamente."],
  "Diktování se nepovedlo.": ["Dictation failed.", "Diktat fehlgeschlagen.", "El dictado falló.", "La dictée a échoué.", "Dettatura non riuscita.", "Dicteren mislukt.", "Dyktowanie nie powiodło się.", "O ditado falhou."],
  "Mikrofon zatím použijte přes klávesnici iPhonu. Tady půjde po zapnutí HTTPS.": ["Use the iPhone keyboard's microphone for now. It works here once HTTPS is on.", "Nutzen Sie vorerst das Mikrofon der iPhone-Tastatur. Hier geht es, sobald HTTPS an ist.", "Por ahora usa el micrófono del teclado del iPhone. Aquí funcionará con HTTPS.", "Utilisez pour l'instant le micro du clavier de l'iPhone. Il marchera ici avec HTTPS.", "Per ora usa il microfono della tastiera dell'iPhone. Qui funzionerà con HTTPS.", "Gebruik voorlopig de microfoon van het iPhone-toetsenbord. Hier werkt het zodra HTTPS aan staat.", "Na razie użyj mikrofonu klawiatury iPhone'a. Tu zadziała po włączeniu HTTPS.", "Por agora use o microfone do teclado do iPhone. Aqui funcionará com HTTPS."],
  "Mikrofon nahrál jen ticho. Zkontrolujte, že má Velmar v nastavení telefonu povolený mikrofon.": ["The microphone recorded only silence. Check that Velmar may use the microphone in the phone's settings.", "Das Mikrofon hat nur Stille aufgenommen. Prüfen Sie, ob Velmar das Mikrofon nutzen darf.", "El micrófono solo grabó silencio. Comprueba que Velmar tiene permiso de micrófono.", "Le micro n'a enregistré que du silence. Vérifiez que Velmar a accès au micro.", "Il microfono ha registrato solo silenzio. Controlla che Velmar possa usare il microfono.", "De microfoon nam alleen stilte op. Controleer of Velmar de microfoon mag gebruiken.", "Mikrofon nagrał tylko ciszę. Sprawdź, czy Velmar ma dostęp do mikrofonu.", "O microfone gravou apenas silêncio. Verifique se o Velmar pode usar o microfone."],
  "Nový chat": ["New chat", "Neuer Chat", "Nuevo chat", "Nouvelle discussion", "Nuova chat", "Nieuwe chat", "Nowy czat", "Nova conversa"],
  "Automaticky": ["Automatic", "Automatisch", "Automático", "Automatique", "Automatico", "Automatisch", "Automatycznie", "Automático"],
  "Světlý": ["Light", "Hell", "Claro", "Clair", "Chiaro", "Licht", "Jasny", "Claro"],
  "Tmavý": ["Dark", "Dunkel", "Oscuro", "Sombre", "Scuro", "Donker", "Ciemny", "Escuro"],
};

const ORDER: Lang[] = ["en", "de", "es", "fr", "it", "nl", "pl", "pt"];

export function pickLang(wanted: string): Lang {
  const text = wanted.toLowerCase();
  for (const lang of ["cs", "de", "es", "fr", "it", "nl", "pl", "pt"] as Lang[]) if (text.startsWith(lang)) return lang;
  return "en";
}

let current: Lang = "cs";
let table: Texts = {};

export function setLang(lang: Lang): void {
  current = lang;
  table = {};
  if (lang === "cs") return;
  const column = ORDER.indexOf(lang);
  for (const rows of [ROWS, SCREEN_ROWS]) for (const [czech, row] of Object.entries(rows)) table[czech] = row[column] ?? czech;
}

export function lang(): Lang {
  return current;
}

// The text in the page language; {0}, {1} … are filled from `args`.
export function t(czech: string, ...args: (string | number)[]): string {
  const text = table[czech] ?? czech;
  return text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)] ?? ""));
}

export const LANG_NAMES: Record<Lang, string> = {
  cs: "Čeština", en: "English", de: "Deutsch", es: "Español", fr: "Français", it: "Italiano", nl: "Nederlands", pl: "Polski", pt: "Português",
};
