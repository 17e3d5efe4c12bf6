// The workbench's background work: the 500 ms save of the current script and the 2 s list sync. Both
// wait while a list or workspace operation runs and while the AI writes the scene.
import type { Api } from '../../bridge/api'
import { CALL_TIMEOUT_MS } from '../../bridge/calls'
import type { NoteDocument } from '../../records/records'
import { createBackgroundTask } from '../../logic/backgroundTask'
import { readSnapshot } from '../../logic/snapshotMerge'
import type { SceneDocument } from './document'
import type { SceneList } from './list'
import type { Saves } from './saves'

// What the workbench's list sync needs of the note of the current scene.
export interface NoteSync {
  // The revision of the scene's note the page holds; null while it is still being loaded.
  heldRevision: (scene: string) => number | null
  // A note the sync brought because its revision changed.
  apply: (scene: string, note: NoteDocument) => void
}

export interface TimersDeps {
  api: Pick<Api, 'SyncWorkspace'>
  document: SceneDocument
  list: SceneList
  saves: Saves
  isAIGenerating: () => boolean
  note?: NoteSync
  // Where background failures go (never to the error dialog).
  log?: (message: string) => void
}

const SAVE_INTERVAL_MS = 500
const SYNC_INTERVAL_MS = 2000
// The list sync's waits after failures: 4 s, 8 s, 16 s, then every 30 s until one succeeds.
const SYNC_RETRY_BASE_MS = 4000
const SYNC_RETRY_MAX_MS = 30000

export function createTimers(deps: TimersDeps) {
  const { api, document, list, saves } = deps
  const timersAllowed = () => list.isIdle() && !deps.isAIGenerating()

  function backgroundSave() {
    if (timersAllowed()) void saves.saveInBackground()
  }

  const syncTask = createBackgroundTask({
    timeoutMessage: '同步文件列表超时',
    timeoutMs: CALL_TIMEOUT_MS,
    baseDelayMs: SYNC_RETRY_BASE_MS,
    maxDelayMs: SYNC_RETRY_MAX_MS,
    log: deps.log ?? ((message) => console.warn(`list sync: ${message}`)),
  })

  // The 2 s list sync. It asks with the revisions the page holds, so an unchanged scene's document
  // stays on the backend; its answer is dropped when anything else changed the list or the document
  // shown meanwhile, and its texts are taken only when newer (mergeSnapshot).
  async function syncOnce(name: string, heldNote: number, epoch: number) {
    const snap = await api.SyncWorkspace(name, { revision: document.revision.value, noteRevision: heldNote })
    if (epoch !== list.epoch() || !timersAllowed()) return
    list.merge(snap, { preserveDirtyCurrent: true, preservePreviousOnEmptySnapshot: name !== '' })
    const read = readSnapshot(snap)
    if (read.document.noteMarkdown !== undefined && read.currentFile === document.currentFile.value) {
      deps.note?.apply(read.currentFile, {
        markdown: read.document.noteMarkdown,
        images: read.document.noteImages ?? [],
        revision: read.document.noteRevision,
      })
    }
  }

  function backgroundSync() {
    // An operation in progress or waiting has the list; the next tick syncs.
    if (!timersAllowed() || list.isListBusy()) return
    const name = document.currentFile.value
    // While the note of a newly shown scene is being read, the sync would only read it again.
    const heldNote = name && deps.note ? deps.note.heldRevision(name) : 0
    if (heldNote === null) return
    const epoch = list.epoch()
    syncTask.start(() => syncOnce(name, heldNote, epoch))
  }

  let timers: ReturnType<typeof setInterval>[] = []
  function startTimers() {
    stopTimers()
    timers = [setInterval(backgroundSave, SAVE_INTERVAL_MS), setInterval(backgroundSync, SYNC_INTERVAL_MS)]
  }
  function stopTimers() {
    timers.forEach(clearInterval)
    timers = []
  }

  return { startTimers, stopTimers }
}
