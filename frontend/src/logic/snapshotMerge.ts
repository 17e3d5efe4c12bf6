// Turning backend snapshots into the workbench's view of the current workspace.
import type { ScriptDocument, WorkspaceInfo, WorkspaceSnapshot } from '../bridge/records'

export interface WorkbenchView {
  scripts: string[]
  workspaces: WorkspaceInfo[]
  currentWorkspace: string
  currentFile: string
  codeContent: string
  lastLoadedCode: string
}

export interface MergeOptions {
  preservePreviousOnEmptySnapshot?: boolean
  preserveDirtyCurrent?: boolean
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')

export function readDocument(raw: unknown): ScriptDocument {
  const d = (raw ?? {}) as Record<string, unknown>
  return {
    filename: text(d.filename),
    code: text(d.code),
    noteMarkdown: text(d.noteMarkdown),
    noteImages: Array.isArray(d.noteImages) ? d.noteImages : [],
  }
}

// Missing fields read as empty; the current scene falls back to the document's name.
export function readSnapshot(raw: unknown): WorkspaceSnapshot {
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

// Returns the merged view, or null when the snapshot is to be ignored.
export function mergeSnapshot(view: WorkbenchView, raw: unknown, opts: MergeOptions = {}): WorkbenchView | null {
  const snap = readSnapshot(raw)
  if (opts.preservePreviousOnEmptySnapshot && view.currentFile && snap.scripts.length === 0 && !snap.currentFile) {
    return null
  }
  const next: WorkbenchView = {
    scripts: snap.scripts,
    workspaces: snap.workspaces,
    currentWorkspace: snap.currentWorkspace || view.currentWorkspace,
    currentFile: snap.currentFile,
    codeContent: snap.document.code,
    lastLoadedCode: snap.document.code,
  }
  const dirty = view.codeContent !== view.lastLoadedCode
  if (opts.preserveDirtyCurrent && next.currentFile === view.currentFile && dirty) {
    next.codeContent = view.codeContent
    next.lastLoadedCode = view.lastLoadedCode
  }
  return next
}
