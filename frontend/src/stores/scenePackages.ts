// The scene package dialog: export of the current scene, import by dialog or by a dropped file,
// one pending action at a time.
import { readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import { messageOf } from '../logic/errorText'
import type { Workbench } from './workbench'

export interface ScenePackagesDeps {
  api: Pick<Api, 'ExportScenePackage' | 'ImportScenePackage' | 'ImportScenePackageFromPath'>
  workbench: Pick<Workbench, 'currentFile' | 'flushAll' | 'applySnapshot'>
  isRunning: () => boolean
  showError: (err: unknown) => void
}

export function createScenePackages(deps: ScenePackagesDeps) {
  const { api, workbench } = deps
  const isOpen = ref(false)
  const pending = ref<'' | 'export' | 'import'>('')
  const message = ref('')

  function open() {
    message.value = ''
    isOpen.value = true
  }

  function close() {
    if (!pending.value) isOpen.value = false
  }

  async function act(kind: 'export' | 'import', work: () => Promise<void>) {
    if (pending.value || deps.isRunning()) return
    pending.value = kind
    try {
      await workbench.flushAll()
      await work()
    } catch (err) {
      message.value = messageOf(err)
      deps.showError(err)
    } finally {
      pending.value = ''
    }
  }

  function exportScene() {
    const scene = workbench.currentFile.value
    if (!scene) return Promise.resolve()
    return act('export', async () => {
      const result = await api.ExportScenePackage(scene)
      if (result?.path) message.value = `已导出到 ${result.path}`
    })
  }

  function importWith(call: () => ReturnType<Api['ImportScenePackage']>) {
    return act('import', async () => {
      const result = await call()
      if (!result || result.cancelled) return
      workbench.applySnapshot(result.workspace)
      message.value = `已导入场景 ${workbench.currentFile.value.trim()}`
    })
  }

  return {
    isOpen: readonly(isOpen),
    pending: readonly(pending),
    message: readonly(message),
    open,
    close,
    exportScene,
    importScene: () => importWith(() => api.ImportScenePackage()),
    importDropped: (path: string) => importWith(() => api.ImportScenePackageFromPath(path)),
  }
}

export type ScenePackages = ReturnType<typeof createScenePackages>
