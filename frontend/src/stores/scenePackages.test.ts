import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createScenePackages, type ScenePackagesDeps } from './scenePackages'

const snapshot = (current: string) => ({
  scripts: ['a', current],
  currentFile: current,
  document: { filename: current, code: 'x', noteMarkdown: '', noteImages: [], revision: 1, noteRevision: 1 },
  workspaces: [{ name: 'w', sceneCount: 2 }],
  currentWorkspace: 'w',
})

function setup(overrides: Partial<ScenePackagesDeps['api']> = {}, running = false) {
  const order: string[] = []
  const currentFile = ref('a')
  const api = {
    ExportScenePackage: vi.fn(async (scene: string) => {
      order.push(`export ${scene}`)
      return { path: `/out/${scene}.gwk`, sceneName: scene }
    }),
    ImportScenePackage: vi.fn(async () => ({ cancelled: false, workspace: snapshot('a 副本2') })),
    ImportScenePackageFromPath: vi.fn(async () => ({ cancelled: false, workspace: snapshot(' 圆 ') })),
    ...overrides,
  }
  const errors: unknown[] = []
  const workbench = {
    currentFile,
    flushAll: vi.fn(async () => {
      order.push('flush')
    }),
    applySnapshot: vi.fn((raw: unknown) => {
      currentFile.value = (raw as { currentFile: string }).currentFile
      return true
    }),
  }
  const packages = createScenePackages({
    api: api as unknown as ScenePackagesDeps['api'],
    workbench: workbench as unknown as ScenePackagesDeps['workbench'],
    isRunning: () => running,
    showError: (e) => errors.push(e),
  })
  return { packages, api, workbench, errors, order, currentFile }
}

describe('scene packages', () => {
  it('writes the scene before exporting it and names the package', async () => {
    const { packages, order } = setup()
    packages.open()
    await packages.exportScene()
    expect(order).toEqual(['flush', 'export a'])
    expect(packages.message.value).toBe('已导出到 /out/a.gwk')
    expect(packages.pending.value).toBe('')
  })

  it('a cancelled export or import says nothing', async () => {
    const { packages, workbench } = setup({
      ExportScenePackage: vi.fn(async () => ({ path: '', sceneName: '' })),
      ImportScenePackage: vi.fn(async () => ({ cancelled: true, workspace: snapshot('') })),
    })
    await packages.exportScene()
    await packages.importScene()
    expect(packages.message.value).toBe('')
    expect(workbench.applySnapshot).not.toHaveBeenCalled()
  })

  it('an import shows the new scene', async () => {
    const { packages } = setup()
    await packages.importScene()
    expect(packages.message.value).toBe('已导入场景 a 副本2')
    await packages.importDropped('/x/圆.GWK')
    expect(packages.message.value).toBe('已导入场景 圆')
  })

  it('a failure becomes the message and the error dialog', async () => {
    const { packages, errors } = setup({
      ImportScenePackageFromPath: vi.fn(async () => {
        throw new Error('archive contains invalid path')
      }),
    })
    await packages.importDropped('/x/bad.gwk')
    expect(packages.message.value).toBe('archive contains invalid path')
    expect(errors).toHaveLength(1)
    expect(packages.pending.value).toBe('')
  })

  it('one action at a time, none while a scene runs, and no closing meanwhile', async () => {
    let release = () => {}
    const { packages, api } = setup({
      ImportScenePackage: vi.fn(
        () =>
          new Promise<{ cancelled: boolean; workspace: ReturnType<typeof snapshot> }>(
            (resolve) => (release = () => resolve({ cancelled: true, workspace: snapshot('') })),
          ),
      ),
    })
    packages.open()
    const first = packages.importScene()
    await Promise.resolve()
    await packages.exportScene()
    await packages.importDropped('/x/a.gwk')
    packages.close()
    expect(packages.isOpen.value).toBe(true)
    expect(packages.pending.value).toBe('import')
    release()
    await first
    expect(api.ExportScenePackage).not.toHaveBeenCalled()
    expect(api.ImportScenePackageFromPath).not.toHaveBeenCalled()
    packages.close()
    expect(packages.isOpen.value).toBe(false)

    const idle = setup({}, true)
    await idle.packages.exportScene()
    expect(idle.api.ExportScenePackage).not.toHaveBeenCalled()
  })
})
