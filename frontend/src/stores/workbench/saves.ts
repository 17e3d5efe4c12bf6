// Writing the current scene's script: explicit saves before the scene goes away, and the background
// save. The saves of one scene run one at a time, so an older text never lands after a newer one.
import type { Api } from '../../bridge/api'
import { laterRevision } from '../../logic/sceneRevision'
import type { SceneDocument } from './document'

export interface SavesDeps {
  api: Pick<Api, 'SaveScript'>
  document: SceneDocument
  isAIGenerating: () => boolean
  fail: (err: unknown) => void
}

// The background save waits for a pause in typing, so that a long script is not copied and sent on
// every tick while keys come; an edit waits at most LONGEST_WAIT_MS to be written.
const TYPING_PAUSE_MS = 300
const LONGEST_WAIT_MS = 2000

export function createSaves(deps: SavesDeps) {
  const { api, document } = deps
  const saveChains = new Map<string, Promise<void>>()

  function writeScene(name: string, code: string, explicit: boolean): Promise<void> {
    const before = saveChains.get(name) ?? Promise.resolve()
    const save = before
      .then(() => api.SaveScript(name, code, explicit))
      .then((saved) => {
        if (document.currentFile.value !== name) return
        document.markSaved(code, laterRevision(document.revision.value, saved))
      })
    const entry: Promise<void> = save
      .catch(() => {})
      .then(() => {
        if (saveChains.get(name) === entry) saveChains.delete(name)
      })
    saveChains.set(name, entry)
    return save
  }

  async function saveCurrent(): Promise<void> {
    const name = document.currentFile.value
    // The AI workflow writes the scene while it generates; the page's text would overwrite its result.
    if (name && !deps.isAIGenerating()) await writeScene(name, document.currentCode(), true)
  }

  // One tick of the background save. Nothing edited since the text was last known saved: the text is
  // not even read. A save of this scene still under way is left to finish; the next tick writes what
  // is newer.
  async function saveInBackground() {
    const name = document.currentFile.value
    if (!name || document.isClean() || saveChains.has(name)) return
    const now = Date.now()
    if (document.quietFor(now) < TYPING_PAUSE_MS && document.unsavedFor(now) < LONGEST_WAIT_MS) return
    const code = document.currentCode()
    if (code === document.lastLoadedCode.value) {
      document.markRead(code)
      return
    }
    try {
      await writeScene(name, code, false)
    } catch (err) {
      deps.fail(err)
    }
  }

  return {
    saveCurrent,
    saveInBackground,
    isSaving: (name: string) => saveChains.has(name),
  }
}

export type Saves = ReturnType<typeof createSaves>
