// Turning backend snapshots into the workbench's view of the current workspace.
import type { NoteImage, SyncDocument, WorkspaceInfo } from '../records/records'
import { judgeText } from './sceneRevision'

export interface WorkbenchView {
  scripts: string[]
  workspaces: WorkspaceInfo[]
  currentWorkspace: string
  currentFile: string
  codeContent: string
  lastLoadedCode: string
  // The revision of the current scene's script the page last loaded or saved.
  revision: number
}

export interface MergeOptions {
  preservePreviousOnEmptySnapshot?: boolean
  preserveDirtyCurrent?: boolean
  // A save of the current scene has not answered yet: its text stays until it has.
  saving?: boolean
}

// A snapshot as read: the document's parts are absent where the backend left them out.
export interface ReadSnapshot {
  scripts: string[]
  workspaces: WorkspaceInfo[]
  currentWorkspace: string
  currentFile: string
  document: SyncDocument
}

export interface Merged {
  view: WorkbenchView
  // The editor shows a text the backend gave (another scene, or a newer text of this one): it starts
  // a history of its own, so that undo never reaches into what was there before.
  freshDocument: boolean
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const optionalText = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined)
const revisionOf = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

// Missing fields read as empty, except the parts a sync may leave out, which stay absent; the
// revisions read as 0 when missing.
export function readDocument(raw: unknown): SyncDocument {
  const d = (raw ?? {}) as Record<string, unknown>
  const doc: SyncDocument = {
    filename: text(d.filename),
    revision: revisionOf(d.revision),
    noteRevision: revisionOf(d.noteRevision),
  }
  const code = optionalText(d.code)
  if (code !== undefined) doc.code = code
  const markdown = optionalText(d.noteMarkdown)
  if (markdown !== undefined) {
    doc.noteMarkdown = markdown
    doc.noteImages = Array.isArray(d.noteImages) ? (d.noteImages as NoteImage[]) : []
  }
  return doc
}

// The current scene falls back to the document's name.
export function readSnapshot(raw: unknown): ReadSnapshot {
  const s = (raw ?? {}) as Record<string, unknown>
  const document = readDocument(s.document)
  return {
    scripts: Array.isArray(s.scripts) ? s.scripts.filter((n): n is string => typeof n === 'string') : [],
    workspaces: Array.isArray(s.workspaces)
      ? s.workspaces.map((w) => ({ name: text(w?.name), sceneCount: Number(w?.sceneCount) || 0 }))
      : [],
    currentWorkspace: text(s.currentWorkspace),
    currentFile: text(s.currentFile) || document.filename,
    document,
  }
}

// Returns the merged view, or null when the snapshot is to be ignored. Another scene (or workspace)
// takes the snapshot's document whole; the scene already shown takes its text only when it is newer
// than what the page holds and no edit or save of the page's own is pending (judgeText).
export function mergeSnapshot(view: WorkbenchView, raw: unknown, opts: MergeOptions = {}): Merged | null {
  const snap = readSnapshot(raw)
  if (opts.preservePreviousOnEmptySnapshot && view.currentFile && snap.scripts.length === 0 && !snap.currentFile) {
    return null
  }
  const next: WorkbenchView = {
    scripts: snap.scripts,
    workspaces: snap.workspaces,
    currentWorkspace: snap.currentWorkspace || view.currentWorkspace,
    currentFile: snap.currentFile,
    codeContent: snap.document.code ?? '',
    lastLoadedCode: snap.document.code ?? '',
    revision: snap.document.revision,
  }
  const sameScene =
    view.currentFile !== '' && next.currentFile === view.currentFile && next.currentWorkspace === view.currentWorkspace
  if (!sameScene) return { view: next, freshDocument: true }
  const dirty = view.codeContent !== view.lastLoadedCode
  const verdict = judgeText(
    { revision: view.revision, text: view.codeContent, busy: !!opts.saving || (!!opts.preserveDirtyCurrent && dirty) },
    { revision: snap.document.revision, text: snap.document.code },
  )
  if (verdict === 'replace') return { view: next, freshDocument: true }
  const kept = { ...next, codeContent: view.codeContent, lastLoadedCode: view.lastLoadedCode, revision: view.revision }
  if (verdict === 'same') {
    kept.lastLoadedCode = view.codeContent
    kept.revision = snap.document.revision
  }
  return { view: kept, freshDocument: false }
}
