// Export and import of workspace packages from the workspace picker: one pending action at a time.
import { computed, readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import type { Workbench } from './workbench'

export interface WorkspacePackagesDeps {
  api: Pick<Api, 'ExportWorkspacePackage' | 'ImportWorkspacePackage' | 'ImportWorkspacePackageFromPath'>
  workbench: Pick<Workbench, 'currentWorkspace' | 'workspaces' | 'flushAll' | 'applySnapshot'>
  showError: (err: unknown) => void
}

export function createWorkspacePackages(deps: WorkspacePackagesDeps) {
  const { api, workbench } = deps
  const pending = ref<'' | 'export' | 'import'>('')
  const exportMode = ref(false)
  const selection = ref<string[]>([])

  function leaveExportMode() {
    exportMode.value = false
    selection.value = []
  }

  function finish() {
    pending.value = ''
    leaveExportMode()
  }

  function enterExportMode() {
    if (pending.value) return
    exportMode.value = true
    selection.value = workbench.currentWorkspace.value ? [workbench.currentWorkspace.value] : []
  }

  function toggle(name: string) {
    if (!exportMode.value) return
    selection.value = selection.value.includes(name)
      ? selection.value.filter((n) => n !== name)
      : [...selection.value, name]
  }

  async function exportSelected() {
    const known = new Set(workbench.workspaces.value.map((w) => w.name))
    const names = selection.value.filter((n) => known.has(n))
    if (names.length === 0 || pending.value) return
    pending.value = 'export'
    try {
      await workbench.flushAll()
      await api.ExportWorkspacePackage(names)
    } catch (err) {
      deps.showError(err)
    }
    finish()
  }

  // The imported snapshot replaces the editor's text, so the current scene is written first.
  async function importWith(call: () => ReturnType<Api['ImportWorkspacePackage']>) {
    if (pending.value) return
    pending.value = 'import'
    try {
      await workbench.flushAll()
      const result = await call()
      if (!result?.cancelled) workbench.applySnapshot(result?.workspace)
    } catch (err) {
      deps.showError(err)
    }
    finish()
  }

  return {
    pending: readonly(pending),
    exportMode: readonly(exportMode),
    selection: readonly(selection),
    canExport: computed(() => !pending.value && (!exportMode.value || selection.value.length > 0)),
    enterExportMode,
    leaveExportMode,
    toggle,
    exportSelected,
    importPackage: () => importWith(() => api.ImportWorkspacePackage()),
    importFromPath: (path: string) => importWith(() => api.ImportWorkspacePackageFromPath(path)),
  }
}

export type WorkspacePackages = ReturnType<typeof createWorkspacePackages>
