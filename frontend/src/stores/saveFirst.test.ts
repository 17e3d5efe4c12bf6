// "关闭" and a workspace import both replace what the page shows: the current scene is written first.
import { describe, expect, it, vi } from 'vitest'
import { createWindowControls } from './windowControls'
import { createWorkbench, type WorkbenchDeps } from './workbench'
import { createWorkspacePackages } from './workspacePackages'

const doc = (filename: string, code: string) => ({ filename, code, noteMarkdown: '', noteImages: [] })
const snap = (current: string, code: string, workspace: string) => ({
  scripts: [current],
  currentFile: current,
  document: doc(current, code),
  workspaces: [{ name: workspace, sceneCount: 1 }],
  currentWorkspace: workspace,
})

function setup() {
  const order: string[] = []
  const api = {
    SaveScript: vi.fn(async (name: string, code: string) => void order.push(`save ${name}: ${code}`)),
    Quit: vi.fn(async () => void order.push('quit')),
    ImportWorkspacePackage: vi.fn(async () => {
      order.push('import')
      return { cancelled: false, importedWorkspaces: ['w2'], workspace: snap('x', 'imported', 'w1') }
    }),
  }
  const errors: string[] = []
  const flushNote = vi.fn(async () => void order.push('note'))
  const workbench = createWorkbench({
    api: api as unknown as WorkbenchDeps['api'],
    showError: (m) => errors.push(m),
    isAIGenerating: () => false,
    flushNote,
  })
  workbench.applySnapshot(snap('a', 'on disk', 'w1'))
  workbench.setCode('typed just now')
  const showError = (err: unknown) => errors.push(String(err))
  const controls = createWindowControls({
    api: api as never,
    flush: () => workbench.flushAll(),
    showError,
  })
  const packages = createWorkspacePackages({ api: api as never, workbench, showError })
  return { api, order, errors, workbench, controls, packages }
}

describe('saving before the page lets go of the current scene', () => {
  it.each([
    ['关闭', (s: ReturnType<typeof setup>) => s.controls.quit(), 'quit'],
    ['导入', (s: ReturnType<typeof setup>) => s.packages.importPackage(), 'import'],
  ] as const)('%s writes the note and the last typing first', async (_, act, last) => {
    const s = setup()
    await act(s)
    expect(s.order).toEqual(['note', 'save a: typed just now', last])
    expect(s.errors).toEqual([])
  })

  it('a failed save keeps the window open', async () => {
    const s = setup()
    s.api.SaveScript.mockImplementation(async () => Promise.reject(new Error('disk full')))
    await s.controls.quit()
    expect(s.api.Quit).not.toHaveBeenCalled()
    expect(s.errors).toEqual(['Error: disk full'])
  })
})
