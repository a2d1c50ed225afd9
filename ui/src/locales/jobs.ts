import { fillSlots, language, type LanguageCode } from './index';

// The texts of long jobs the window waits for (a tool-server test, a draft):
// their progress, their stop and what a stop left, in the nine languages.
const en = {
  testRunning: 'Testing… {seconds} s',
  draftRunning: 'Writing the draft… {seconds} s',
  stop: 'Stop',
  stopping: 'Stopping…',
  testStopped: 'The test was stopped and the server’s program has ended.',
  draftStopped: 'The draft was stopped; nothing in the form changed.',
  downloadOf: '{received} of {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'The download was stopped; nothing was installed.',
  readingStopped: 'The reading was stopped; the account is as it was.',
  backupRecords: '{done} of {total} records',
  backupCompressing: 'Compressing the file… {done} of {total}',
  backupUnpacking: 'Unpacking the file… {done} of {total}',
  backupStopped: 'The backup was stopped; nothing was written.',
};

type JobTexts = { [K in keyof typeof en]: string };

const cs: JobTexts = {
  testRunning: 'Testuji… {seconds} s',
  draftRunning: 'Píšu návrh… {seconds} s',
  stop: 'Zastavit',
  stopping: 'Zastavuji…',
  testStopped: 'Test byl zastaven a program serveru skončil.',
  draftStopped: 'Návrh byl zastaven; ve formuláři se nic nezměnilo.',
  downloadOf: '{received} z {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'Stahování bylo zastaveno; nic se nenainstalovalo.',
  readingStopped: 'Čtení bylo zastaveno; účet zůstal beze změny.',
  backupRecords: '{done} z {total} záznamů',
  backupCompressing: 'Komprimuji soubor… {done} z {total}',
  backupUnpacking: 'Rozbaluji soubor… {done} z {total}',
  backupStopped: 'Záloha byla zastavena; nic se nezapsalo.',
};

const de: JobTexts = {
  testRunning: 'Wird getestet… {seconds} s',
  draftRunning: 'Entwurf wird geschrieben… {seconds} s',
  stop: 'Anhalten',
  stopping: 'Wird angehalten…',
  testStopped: 'Der Test wurde angehalten, das Programm des Servers ist beendet.',
  draftStopped: 'Der Entwurf wurde angehalten; im Formular hat sich nichts geändert.',
  downloadOf: '{received} von {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'Der Download wurde angehalten; nichts wurde installiert.',
  readingStopped: 'Das Auslesen wurde angehalten; das Konto ist unverändert.',
  backupRecords: '{done} von {total} Einträgen',
  backupCompressing: 'Die Datei wird komprimiert… {done} von {total}',
  backupUnpacking: 'Die Datei wird entpackt… {done} von {total}',
  backupStopped: 'Die Sicherung wurde angehalten; nichts wurde geschrieben.',
};

const es: JobTexts = {
  testRunning: 'Probando… {seconds} s',
  draftRunning: 'Escribiendo el borrador… {seconds} s',
  stop: 'Detener',
  stopping: 'Deteniendo…',
  testStopped: 'Se detuvo la prueba y el programa del servidor ha terminado.',
  draftStopped: 'Se detuvo el borrador; no cambió nada en el formulario.',
  downloadOf: '{received} de {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'Se detuvo la descarga; no se instaló nada.',
  readingStopped: 'Se detuvo la lectura; la cuenta sigue como estaba.',
  backupRecords: '{done} de {total} registros',
  backupCompressing: 'Comprimiendo el archivo… {done} de {total}',
  backupUnpacking: 'Descomprimiendo el archivo… {done} de {total}',
  backupStopped: 'Se detuvo la copia; no se escribió nada.',
};

const fr: JobTexts = {
  testRunning: 'Test en cours… {seconds} s',
  draftRunning: 'Rédaction du brouillon… {seconds} s',
  stop: 'Arrêter',
  stopping: 'Arrêt…',
  testStopped: 'Le test a été arrêté et le programme du serveur s’est terminé.',
  draftStopped: 'Le brouillon a été arrêté ; rien n’a changé dans le formulaire.',
  downloadOf: '{received} sur {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'Le téléchargement a été arrêté ; rien n’a été installé.',
  readingStopped: 'La lecture a été arrêtée ; le compte est inchangé.',
  backupRecords: '{done} enregistrements sur {total}',
  backupCompressing: 'Compression du fichier… {done} sur {total}',
  backupUnpacking: 'Décompression du fichier… {done} sur {total}',
  backupStopped: 'La sauvegarde a été arrêtée ; rien n’a été écrit.',
};

const it: JobTexts = {
  testRunning: 'Test in corso… {seconds} s',
  draftRunning: 'Scrittura della bozza… {seconds} s',
  stop: 'Interrompi',
  stopping: 'Interruzione…',
  testStopped: 'Il test è stato interrotto e il programma del server è terminato.',
  draftStopped: 'La bozza è stata interrotta; nel modulo non è cambiato nulla.',
  downloadOf: '{received} di {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'Il download è stato interrotto; non è stato installato nulla.',
  readingStopped: "La lettura è stata interrotta; l'account è rimasto com'era.",
  backupRecords: '{done} di {total} record',
  backupCompressing: 'Compressione del file… {done} di {total}',
  backupUnpacking: 'Decompressione del file… {done} di {total}',
  backupStopped: 'Il backup è stato interrotto; non è stato scritto nulla.',
};

const nl: JobTexts = {
  testRunning: 'Bezig met testen… {seconds} s',
  draftRunning: 'Concept wordt geschreven… {seconds} s',
  stop: 'Stoppen',
  stopping: 'Bezig met stoppen…',
  testStopped: 'De test is gestopt en het programma van de server is beëindigd.',
  draftStopped: 'Het concept is gestopt; er is niets in het formulier veranderd.',
  downloadOf: '{received} van {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'De download is gestopt; er is niets geïnstalleerd.',
  readingStopped: 'Het uitlezen is gestopt; het account is ongewijzigd.',
  backupRecords: '{done} van {total} records',
  backupCompressing: 'Het bestand wordt gecomprimeerd… {done} van {total}',
  backupUnpacking: 'Het bestand wordt uitgepakt… {done} van {total}',
  backupStopped: 'De back-up is gestopt; er is niets geschreven.',
};

const pl: JobTexts = {
  testRunning: 'Testowanie… {seconds} s',
  draftRunning: 'Piszę szkic… {seconds} s',
  stop: 'Zatrzymaj',
  stopping: 'Zatrzymywanie…',
  testStopped: 'Test został zatrzymany, a program serwera zakończył działanie.',
  draftStopped: 'Szkic został zatrzymany; w formularzu nic się nie zmieniło.',
  downloadOf: '{received} z {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'Pobieranie zostało zatrzymane; nic nie zainstalowano.',
  readingStopped: 'Odczyt został zatrzymany; konto pozostało bez zmian.',
  backupRecords: '{done} z {total} rekordów',
  backupCompressing: 'Kompresja pliku… {done} z {total}',
  backupUnpacking: 'Rozpakowywanie pliku… {done} z {total}',
  backupStopped: 'Kopia została zatrzymana; nic nie zapisano.',
};

const pt: JobTexts = {
  testRunning: 'A testar… {seconds} s',
  draftRunning: 'A escrever o rascunho… {seconds} s',
  stop: 'Parar',
  stopping: 'A parar…',
  testStopped: 'O teste foi parado e o programa do servidor terminou.',
  draftStopped: 'O rascunho foi parado; nada mudou no formulário.',
  downloadOf: '{received} de {total} · {speed}',
  downloadSoFar: '{received} · {speed}',
  downloadSpeed: '{speed}/s',
  updateStopped: 'A transferência foi parada; nada foi instalado.',
  readingStopped: 'A leitura foi parada; a conta ficou como estava.',
  backupRecords: '{done} de {total} registos',
  backupCompressing: 'A comprimir o ficheiro… {done} de {total}',
  backupUnpacking: 'A descomprimir o ficheiro… {done} de {total}',
  backupStopped: 'A cópia foi parada; nada foi escrito.',
};

export type JobTextKey = keyof typeof en;
export const jobTables: Record<LanguageCode, JobTexts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function jt(key: JobTextKey, values?: Record<string, string | number>): string {
  return fillSlots(jobTables[language.value]?.[key] ?? en[key], values);
}
