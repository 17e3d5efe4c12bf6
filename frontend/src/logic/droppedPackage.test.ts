import { describe, expect, it } from 'vitest'
import { firstScenePackage, pathsFromUriList } from './droppedPackage'

describe('dropped packages', () => {
  it('reads local paths from a uri list', () => {
    const list = '# from the file manager\r\nfile:///home/t/%E5%9C%86.gwk\r\nhttps://example.com/x.gwk\nfile:///tmp/a%20b.GWK\n'
    expect(pathsFromUriList(list)).toEqual(['/home/t/圆.gwk', '/tmp/a b.GWK'])
  })

  it.each([
    [['/a/x.zip', '/a/y.GWK', '/a/z.gwk'], '/a/y.GWK'],
    [['/a/x.gwkw', '/a/x.gwk.zip'], ''],
    [[], ''],
  ])('picks the first scene package of %j', (paths, want) => {
    expect(firstScenePackage(paths)).toBe(want)
  })
})
