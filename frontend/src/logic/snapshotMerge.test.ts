import { describe, expect, it } from 'vitest'
import { mergeSnapshot, readSnapshot, type WorkbenchView } from './snapshotMerge'

const view = (over: Partial<WorkbenchView> = {}): WorkbenchView => ({
  scripts: ['a', 'b'],
  workspaces: [{ name: '工作区_01', sceneCount: 2 }],
  currentWorkspace: '工作区_01',
  currentFile: 'a',
  codeContent: 'local edit',
  lastLoadedCode: 'disk',
  ...over,
})

const snap = (over: Record<string, unknown> = {}) => ({
  scripts: ['a', 'b', 'c'],
  currentFile: 'a',
  document: { filename: 'a', code: 'from backend', noteMarkdown: '', noteImages: [] },
  workspaces: [{ name: '工作区_01', sceneCount: 3 }],
  currentWorkspace: '工作区_01',
  ...over,
})

describe('readSnapshot', () => {
  it('reads missing fields as empty and falls back to the document name', () => {
    const s = readSnapshot({ document: { filename: 'x' } })
    expect(s).toMatchObject({ scripts: [], workspaces: [], currentFile: 'x', currentWorkspace: '' })
    expect(s.document.code).toBe('')
  })

  it('survives null and a null noteImages', () => {
    expect(readSnapshot(null).currentFile).toBe('')
    expect(readSnapshot({ document: { noteImages: null } }).document.noteImages).toEqual([])
  })
})

describe('mergeSnapshot', () => {
  it.each([
    ['dirty current kept with preserveDirtyCurrent', view(), snap(), { preserveDirtyCurrent: true }, 'local edit', 'disk'],
    ['dirty current replaced without the option', view(), snap(), {}, 'from backend', 'from backend'],
    ['clean current takes the snapshot code', view({ codeContent: 'disk' }), snap(), { preserveDirtyCurrent: true }, 'from backend', 'from backend'],
    [
      'another scene takes its code even when dirty',
      view(),
      snap({ currentFile: 'b', document: { filename: 'b', code: 'b code' } }),
      { preserveDirtyCurrent: true },
      'b code',
      'b code',
    ],
  ])('%s', (_name, before, raw, opts, code, loaded) => {
    const next = mergeSnapshot(before, raw, opts)!
    expect(next.codeContent).toBe(code)
    expect(next.lastLoadedCode).toBe(loaded)
    expect(next.scripts).toEqual((raw as { scripts: string[] }).scripts)
  })

  it('ignores an empty snapshot only with preservePreviousOnEmptySnapshot and a current scene', () => {
    const empty = { scripts: [], currentFile: '', document: {} }
    expect(mergeSnapshot(view(), empty, { preservePreviousOnEmptySnapshot: true })).toBeNull()
    expect(mergeSnapshot(view(), empty, {})!.currentFile).toBe('')
    expect(mergeSnapshot(view({ currentFile: '' }), empty, { preservePreviousOnEmptySnapshot: true })).not.toBeNull()
  })

  it('keeps the workspace name when the snapshot has none, and takes the document name as current', () => {
    const next = mergeSnapshot(view(), { scripts: ['z'], document: { filename: 'z', code: 'zz' } })!
    expect(next.currentWorkspace).toBe('工作区_01')
    expect(next.currentFile).toBe('z')
    expect(next.workspaces).toEqual([])
  })
})
