// Files the program was asked to open (its own arguments, or a later start's hand-over): each is
// imported as a dropped package is, one after another, once start-up has settled.
import type { Api } from '../bridge/api'
import type { ScenePackages } from '../stores/scenePackages'
import type { WorkspacePackages } from '../stores/workspacePackages'

export interface OpenRequestsDeps {
  api: Pick<Api, 'TakeOpenRequests'>
  scenes: Pick<ScenePackages, 'importDropped'>
  workspaces: Pick<WorkspacePackages, 'importFromPath'>
  showError: (err: unknown) => void
}

export function createOpenRequests(deps: OpenRequestsDeps) {
  let chain: Promise<void> = Promise.resolve()

  async function takeAndImport() {
    let paths: string[]
    try {
      paths = (await deps.api.TakeOpenRequests()) ?? []
    } catch (err) {
      deps.showError(err)
      return
    }
    for (const path of paths) {
      if (path.toLowerCase().endsWith('.gwkw')) await deps.workspaces.importFromPath(path)
      else await deps.scenes.importDropped(path)
    }
  }

  // Requests that arrive while an import runs wait for it: two imports never overlap.
  function drain(): Promise<void> {
    chain = chain.then(takeAndImport)
    return chain
  }

  return { drain }
}

export type OpenRequests = ReturnType<typeof createOpenRequests>
