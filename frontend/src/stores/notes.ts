// The current scene's note: loading, the debounced save queue, pictures, card markers, and what the
// user has selected in it for the AI.
import { readonly, ref, shallowRef } from 'vue'
import type { Api } from '../bridge/api'
import type { NoteDocument, NoteImage } from '../records/records'
import { messageOf } from '../logic/errorText'
import {
  imageReference,
  insertBlock,
  insertMarker,
  moveImageReference,
  normaliseNewlines,
  removeImageLines,
  removeMarkers,
} from '../logic/noteText'
import type { SelectionState } from '../logic/noteSelection'
import { judgeText, laterRevision } from '../logic/sceneRevision'
import { createSerialQueue } from '../logic/serialQueue'

export type SaveState = 'idle' | 'saving' | 'saved'

export interface NotesDeps {
  api: Pick<Api, 'GetScriptNote' | 'SaveScriptNote' | 'AddScriptNoteImages' | 'RemoveScriptNoteImage'>
  currentFile: () => string
  showError: (message: string) => void
  // Reads a picked, pasted or dropped file as a data URL.
  readFile?: (file: Blob) => Promise<string>
}

export const SAVE_DELAY_MS = 260

export function readImages(raw: NoteImage[] | null | undefined): NoteImage[] {
  return (raw ?? [])
    .filter((i) => i && i.dataUrl)
    .map((i) => ({ name: i.name || 'reference-image', alt: i.alt ?? '', dataUrl: i.dataUrl, relativePath: i.relativePath ?? '' }))
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('Failed to read image')))
    reader.onerror = () => reject(reader.error ?? new Error('Failed to read image'))
    reader.readAsDataURL(file)
  })
}

export function createNotes(deps: NotesDeps) {
  const { api } = deps
  const readFile = deps.readFile ?? readFileAsDataUrl
  const scene = ref('')
  const markdown = ref('')
  const images = shallowRef<NoteImage[]>([])
  const saveState = ref<SaveState>('idle')
  const fail = (err: unknown) => deps.showError(messageOf(err))

  const queue = createSerialQueue()
  let timer: ReturnType<typeof setTimeout> | undefined
  let pending: { scene: string; text: string } | null = null
  let loadSerial = 0
  // The revision of the current scene's note the page last loaded or saved; null while it loads.
  let revision: number | null = null
  // Picture operations under way: their own answers decide the note until they have saved it.
  let pictureWork = 0

  function saved(name: string, answer: unknown) {
    if (scene.value === name && revision !== null) revision = laterRevision(revision, answer)
  }

  function queueSave(target: { scene: string; text: string }): Promise<void> {
    return queue.run(async () => {
      try {
        saved(target.scene, await api.SaveScriptNote(target.scene, target.text))
        if (scene.value === target.scene && pending === null) saveState.value = 'saved'
      } catch (err) {
        if (scene.value === target.scene) saveState.value = 'idle'
        fail(err)
      }
    })
  }

  function fireTimer(): Promise<void> {
    clearTimeout(timer)
    timer = undefined
    const target = pending
    pending = null
    return target ? queueSave(target) : Promise.resolve()
  }

  function edit(text: string) {
    if (!scene.value) return
    markdown.value = text
    saveState.value = 'saving'
    pending = { scene: scene.value, text }
    clearTimeout(timer)
    timer = setTimeout(() => void fireTimer(), SAVE_DELAY_MS)
  }

  // Writes whatever is waiting, and waits until nothing is.
  async function flush(): Promise<void> {
    while (pending || queue.busy) {
      if (pending) void fireTimer()
      await queue.run(async () => {})
    }
  }

  function apply(doc: Partial<NoteDocument>) {
    markdown.value = doc.markdown ?? ''
    images.value = readImages(doc.images)
  }

  // The revision held of name's note, while name is the scene shown and its note has been read.
  function heldRevision(name: string): number | null {
    return scene.value === name ? revision : null
  }

  // A note the list sync brought: taken only when newer than what the page holds, and never over an
  // edit or save of the page's own that is still pending.
  function applyFromSync(name: string, doc: NoteDocument) {
    if (scene.value !== name || revision === null) return
    const busy = pending !== null || queue.busy || pictureWork > 0
    const verdict = judgeText({ revision, text: markdown.value, busy }, { revision: doc.revision, text: doc.markdown })
    if (verdict === 'keep') return
    apply(doc)
    revision = doc.revision
  }

  // The current scene changed: the old scene's pending text is taken now and written, then the new
  // scene's note is read. An answer overtaken by a newer change is dropped.
  async function showScene(name: string): Promise<void> {
    const serial = ++loadSerial
    const flushing = flush()
    scene.value = name
    saveState.value = 'idle'
    revision = null
    clearSelection()
    if (!name) {
      apply({})
      await flushing
      return
    }
    try {
      const doc = await api.GetScriptNote(name)
      if (serial === loadSerial) {
        apply(doc ?? {})
        revision = laterRevision(0, doc)
      }
      // Lets a benchmark split the time to a typeset note into reading and drawing.
      performance.mark('glyphwick:note-loaded')
    } catch (err) {
      if (serial !== loadSerial) return
      apply({})
      // Holds nothing: the next list sync brings the note.
      revision = 0
      fail(err)
    }
    await flushing
  }

  // Replaces the Markdown outside typing (pictures, cards): written at once, after any older save.
  async function replaceAndSave(name: string, text: string, nextImages?: NoteImage[]) {
    if (scene.value !== name) return
    markdown.value = text
    if (nextImages) images.value = nextImages
    pending = null
    clearTimeout(timer)
    timer = undefined
    await queue.run(async () => {
      saved(name, await api.SaveScriptNote(name, text))
      if (scene.value === name) saveState.value = 'saved'
    })
  }

  async function addImages(files: File[], index?: number): Promise<void> {
    const name = scene.value
    if (!name) return
    pictureWork++
    try {
      await flush()
      const pictures = files.filter((f) => f.type.startsWith('image/'))
      if (!pictures.length) return
      const items = await Promise.all(
        pictures.map(async (f) => ({ name: f.name, alt: f.name.replace(/\.[^.]*$/, ''), dataUrl: await readFile(f) })),
      )
      const before = new Set(images.value.map((i) => i.relativePath))
      const doc = await api.AddScriptNoteImages(name, items)
      if (scene.value !== name) return
      saved(name, doc)
      const all = readImages(doc?.images)
      const refs = all.filter((i) => !before.has(i.relativePath)).map(imageReference).join('\n')
      // The backend appends links of its own; the page's text with the references at the caret wins.
      await replaceAndSave(name, insertBlock(normaliseNewlines(markdown.value), refs, index), all)
    } catch (err) {
      fail(err)
    } finally {
      pictureWork--
    }
  }

  async function removeImage(path: string): Promise<void> {
    const name = scene.value
    if (!name) return
    pictureWork++
    try {
      await flush()
      const doc = await api.RemoveScriptNoteImage(name, path)
      if (scene.value !== name) return
      saved(name, doc)
      selectedImages.value = new Map([...selectedImages.value].filter(([p]) => p !== path))
      await replaceAndSave(name, removeImageLines(markdown.value, path), readImages(doc?.images))
    } catch (err) {
      fail(err)
    } finally {
      pictureWork--
    }
  }

  async function moveImage(path: string, block: { startIndex: number; endIndex: number }, drop: number) {
    const name = scene.value
    if (!name) return
    try {
      await flush()
      const moved = moveImageReference(normaliseNewlines(markdown.value), path, block, drop)
      if (moved !== null) await replaceAndSave(name, moved)
    } catch (err) {
      fail(err)
    }
  }

  async function insertCardMarker(cardId: string, index: number | undefined, source: string): Promise<void> {
    const name = scene.value
    if (!name || !cardId) return
    try {
      await flush()
      const next = insertMarker(normaliseNewlines(markdown.value), cardId, index, source)
      if (next !== null) await replaceAndSave(name, next)
    } catch (err) {
      fail(err)
    }
  }

  async function removeCardMarkers(cardId: string): Promise<void> {
    const name = scene.value
    if (!name) return
    try {
      await flush()
      const next = removeMarkers(normaliseNewlines(markdown.value), cardId)
      if (next !== markdown.value) await replaceAndSave(name, next)
    } catch (err) {
      fail(err)
    }
  }

  // Selection: every act of selecting takes the next order number.
  let order = 0
  const selectedText = shallowRef<SelectionState['text']>()
  const selectedTextImages = shallowRef<string[]>([])
  const selectedImages = shallowRef(new Map<string, number>())

  function captureText(text: string, covered: string[] = []) {
    selectedText.value = text.trim() ? { text, selectedAt: ++order } : undefined
    selectedTextImages.value = text.trim() ? covered : []
  }

  function toggleImage(path: string) {
    const next = new Map(selectedImages.value)
    if (next.has(path)) next.delete(path)
    else next.set(path, ++order)
    selectedImages.value = next
  }

  function selectImage(path: string) {
    if (selectedImages.value.has(path)) return
    selectedImages.value = new Map(selectedImages.value).set(path, ++order)
  }

  function clearImageSelection() {
    selectedImages.value = new Map()
  }

  function clearSelection() {
    selectedText.value = undefined
    selectedTextImages.value = []
    clearImageSelection()
  }

  function selection(): SelectionState {
    const present = new Set(images.value.map((i) => i.relativePath))
    return {
      text: selectedText.value,
      textImages: selectedTextImages.value,
      images: new Map([...selectedImages.value].filter(([p]) => present.has(p))),
    }
  }

  return {
    scene: readonly(scene),
    markdown: readonly(markdown),
    images,
    saveState: readonly(saveState),
    selectedImages,
    edit,
    flush,
    showScene,
    heldRevision,
    applyFromSync,
    addImages,
    removeImage,
    moveImage,
    insertCardMarker,
    removeCardMarkers,
    captureText,
    toggleImage,
    selectImage,
    clearImageSelection,
    clearSelection,
    selection,
  }
}

export type Notes = ReturnType<typeof createNotes>
