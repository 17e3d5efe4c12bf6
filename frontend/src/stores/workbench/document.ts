// The scene shown in the editor: its name, its text and the revision of it the page holds.
import { computed, readonly, ref, shallowRef } from 'vue'

export function createSceneDocument() {
  const currentFile = ref('')
  // The text is read only when a save, a run or a merge needs it: the editor hands over a reader of
  // its document on each edit instead of a copy of the whole text.
  let readCode: () => string = () => ''
  // The text last read, and the edit it was read at.
  let readText = ''
  let readAt = 0
  // Moves on with every edit of the text.
  const codeEdits = shallowRef(0)
  // The edit whose text is known to equal lastLoadedCode.
  let cleanAt = 0
  // When the text was last edited, and when the first edit since it was last known saved came.
  let editedAt = 0
  let dirtySince = 0
  const codeContent = computed(() => currentCode(codeEdits.value))
  const lastLoadedCode = ref('')
  // The revision of the current scene's script the page last loaded or saved.
  const revision = ref(0)
  // Changes whenever the editor shows another scene's document, which then starts its own history.
  const documentSerial = ref(0)
  // Moves on whenever the text shown is put in from outside the editor within the same document.
  const codeReplaced = ref(0)

  function currentCode(at = codeEdits.value): string {
    if (readAt !== at) {
      readText = readCode()
      readAt = at
    }
    return readText
  }

  function noteEdit() {
    editedAt = Date.now()
    if (cleanAt === codeEdits.value) dirtySince = editedAt
    codeEdits.value++
  }

  function putCode(text: string) {
    noteEdit()
    readCode = () => text
    readText = text
    readAt = codeEdits.value
  }

  function loadCode(text: string) {
    putCode(text)
    lastLoadedCode.value = text
    cleanAt = readAt
  }

  // Another document: a scene's text as the backend gave it.
  function show(name: string, code: string, rev: number) {
    currentFile.value = name
    loadCode(code)
    revision.value = rev
    documentSerial.value++
  }

  // What a merged snapshot says of the document: a text the backend gave is put in; a kept text
  // stays with the editor, and may now be known as saved.
  function take(next: { currentFile: string; codeContent: string; lastLoadedCode: string; revision: number }, fresh: boolean) {
    currentFile.value = next.currentFile
    if (fresh) loadCode(next.codeContent)
    else if (next.lastLoadedCode !== lastLoadedCode.value) {
      lastLoadedCode.value = next.lastLoadedCode
      if (next.lastLoadedCode === next.codeContent) cleanAt = readAt
    }
    revision.value = next.revision
    if (fresh) documentSerial.value++
  }

  // An edit in the editor: the text is read from it only when it is needed.
  function editCode(read: () => string) {
    readCode = read
    noteEdit()
  }

  // Code replaced from outside the editor (AI, versions): shown, undoable, saved by the background save.
  function replaceCode(text: string) {
    putCode(text)
    codeReplaced.value++
  }

  // Code the backend has already written (the AI workflow's result): shown, undoable, and held as
  // saved, so the background save does not write it again.
  function replaceWithSavedCode(text: string) {
    replaceCode(text)
    lastLoadedCode.value = text
    cleanAt = readAt
  }

  // Nothing was edited since the text was last known to be saved.
  const isClean = () => cleanAt === codeEdits.value

  // How long the text has gone without an edit, and how long its oldest unsaved edit has waited.
  const quietFor = (now: number) => now - editedAt
  const unsavedFor = (now: number) => (isClean() ? 0 : now - dirtySince)

  // The text read last equals what was saved: clean until the next edit.
  function markRead(code: string) {
    if (readAt === codeEdits.value && readText === code) cleanAt = readAt
  }

  // A save of this text has answered; edits made meanwhile wait from now.
  function markSaved(code: string, rev: number) {
    lastLoadedCode.value = code
    markRead(code)
    if (!isClean()) dirtySince = Date.now()
    revision.value = rev
  }

  return {
    currentFile,
    codeContent,
    lastLoadedCode: readonly(lastLoadedCode),
    revision: readonly(revision),
    documentSerial: readonly(documentSerial),
    codeReplaced: readonly(codeReplaced),
    currentCode: () => currentCode(),
    setCode: putCode,
    editCode,
    replaceCode,
    replaceWithSavedCode,
    show,
    take,
    isClean,
    quietFor,
    unsavedFor,
    markRead,
    markSaved,
  }
}

export type SceneDocument = ReturnType<typeof createSceneDocument>
