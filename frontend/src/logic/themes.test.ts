import { describe, expect, it } from 'vitest'
import { THEMES, alpha, findTheme, mix, nextThemeId, oklchToHex, themeProperties, themeTones } from './themes'

describe('oklchToHex', () => {
  it.each([
    [{ l: 1, c: 0, h: 89.88 }, '#ffffff'],
    [{ l: 0, c: 0, h: 0 }, '#000000'],
    // Reference points of the OKLab definition for the sRGB primaries.
    [{ l: 0.627955, c: 0.257683, h: 29.2339 }, '#ff0000'],
    [{ l: 0.866440, c: 0.294827, h: 142.4953 }, '#00ff00'],
    [{ l: 0.452014, c: 0.313214, h: 264.052 }, '#0000ff'],
  ])('%o -> %s', (lch, hex) => {
    expect(oklchToHex(lch)).toBe(hex)
  })
})

describe('themeTones', () => {
  it('starts at the main anchor and ends at the ink anchor', () => {
    for (const t of THEMES) {
      const tones = themeTones(t)
      expect(tones).toHaveLength(6)
      expect(tones[0]).toBe(oklchToHex(t.main))
      expect(tones[5]).toBe(oklchToHex(t.ink))
    }
  })

  it('moon: greys whose linear luminance is the cube of L', () => {
    expect(themeTones(findTheme('moon'))).toEqual(['#ffffff', '#f8f8f8', '#f3f3f3', '#e7e7e7', '#9a9a9a', '#2c2c2c'])
  })

  it('clamps out-of-gamut channels instead of wrapping', () => {
    expect(oklchToHex({ l: 0.7, c: 0.5, h: 150 })).toMatch(/^#00[0-9a-f]{2}00$/)
  })

  it('brings the hue difference into (-180, 180]', () => {
    // Going from 350 to 10 degrees must pass through 0, not through 180.
    const t = { ...THEMES[0], main: { l: 0.6, c: 0.1, h: 350 }, ink: { l: 0.6, c: 0.1, h: 10 }, wL: [0, 0, 0, 0, 0, 0], wC: [0, 0, 0, 0, 0, 0], wH: [0, 0.5, 0, 0, 0, 1] }
    expect(themeTones(t)[1]).toBe(oklchToHex({ l: 0.6, c: 0.1, h: 0 }))
  })
})

describe('colour helpers', () => {
  it.each([
    ['#000000', '#ffffff', 50, '#808080'],
    ['#ffffff', '#000000', 0, '#ffffff'],
    ['#102030', '#302010', 100, '#302010'],
  ])('mix(%s, %s, %d) = %s', (a, b, p, want) => {
    expect(mix(a, b, p)).toBe(want)
  })

  it('alpha', () => {
    expect(alpha('#292929', 4.5)).toBe('rgba(41, 41, 41, 0.045)')
  })
})

describe('themeProperties', () => {
  it('uses the dark values for the dark theme', () => {
    const light = themeProperties(findTheme('moon'))
    const dark = themeProperties(findTheme('black'))
    expect(light['--hover-fill']).toMatch(/, 0\.06\)$/)
    expect(dark['--hover-fill']).toMatch(/, 0\.09\)$/)
    expect(light['--scrim']).toBe('rgba(58, 52, 40, 0.28)')
    expect(dark['--scrim']).toBe('rgba(0, 0, 0, 0.5)')
    expect(dark['--syntax-keyword']).toBe('#cfa06b')
    expect(dark['--shadow-4']).toBe('0 24px 64px rgba(0, 0, 0, 0.52)')
  })

  it('maps tones to their properties', () => {
    for (const t of THEMES) {
      const [main, bg, sidebar, accent, smoke, ink] = themeTones(t)
      const p = themeProperties(t)
      expect([p['--app-bg'], p['--sidebar-bg'], p['--surface'], p['--accent'], p['--muted'], p['--text']]).toEqual([
        bg, sidebar, main, accent, smoke, ink,
      ])
      expect(p['--syntax-comment']).toBe(mix(smoke, bg, 16))
    }
  })
})

describe('theme cycle', () => {
  it('follows the table order and wraps', () => {
    expect(nextThemeId('moon')).toBe('warm')
    expect(nextThemeId('cyan')).toBe('black')
    expect(nextThemeId('black')).toBe('moon')
  })

  it.each([[undefined], ['paper'], ['']])('unknown id %o falls back to moon', (id) => {
    expect(findTheme(id).id).toBe('moon')
  })
})
