// Switching, creating, renaming and deleting workspaces. Each writes the current scene's pending note
// and script first (a deleted workspace's script is not written), then takes the snapshot the
// backend answers with.
import type { Api } from '../../bridge/api'
import type { SceneList, WorkspacePhase } from './list'
import type { Saves } from './saves'

export interface WorkspacesDeps {
  api: Pick<Api, 'SwitchWorkspace' | 'CreateWorkspace' | 'RenameWorkspace' | 'DeleteWorkspace'>
  list: SceneList
  saves: Saves
  isAIGenerating: () => boolean
  // Writes the current scene's pending note edits before the workspace changes.
  flushNote: () => Promise<void>
  fail: (err: unknown) => void
}

export function createWorkspaces(deps: WorkspacesDeps) {
  const { api, list, saves, fail } = deps

  async function workspaceOp(
    phase: WorkspacePhase,
    save: boolean,
    call: () => Promise<unknown>,
    onError: (err: unknown) => void = fail,
  ) {
    // The scene under AI work stays in its workspace until the workflow has ended.
    if (deps.isAIGenerating()) return
    await list.listOperation(
      phase,
      async () => {
        await deps.flushNote()
        if (save) await saves.saveCurrent()
        list.applySnapshot(await call())
      },
      onError,
    )
  }

  // quiet: a failure is thrown to the caller instead of shown (for flows that must not interrupt the user).
  async function switchWorkspace(raw: string, options: { quiet?: boolean } = {}) {
    const name = raw.trim()
    if (!name || name === list.currentWorkspace.value) return
    let failed = false
    let failure: unknown
    const keep = (err: unknown) => {
      failed = true
      failure = err
    }
    await workspaceOp('syncing', true, () => api.SwitchWorkspace(name), options.quiet ? keep : fail)
    if (failed) throw failure
  }

  async function createWorkspace(raw: string) {
    const name = raw.trim()
    if (!name) return
    await workspaceOp('creating', true, () => api.CreateWorkspace(name))
  }

  async function renameWorkspace(from: string, rawTo: string) {
    const to = rawTo.trim()
    if (!from.trim() || !to) return
    await workspaceOp('renaming', true, () => api.RenameWorkspace(from.trim(), to))
  }

  async function deleteWorkspace(raw: string) {
    const name = raw.trim()
    if (!name) return
    await workspaceOp('deleting', false, () => api.DeleteWorkspace(name))
  }

  return { switchWorkspace, createWorkspace, renameWorkspace, deleteWorkspace }
}
