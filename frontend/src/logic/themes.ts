// The four colour themes: six tones computed from two OKLCH anchors, then the page's custom properties.

export type ThemeId = 'moon' | 'warm' | 'cyan' | 'black'

export interface Lch {
  l: number
  c: number
  h: number
}

export interface Theme {
  id: ThemeId
  label: string
  dark: boolean
  main: Lch
  ink: Lch
  wL: number[]
  wC: number[]
  wH: number[]
}

const zeros = [0, 0, 0, 0, 0, 0]

export const THEMES: readonly Theme[] = [
  {
    id: 'moon', label: '月白', dark: false,
    main: { l: 1, c: 0, h: 89.88 }, ink: { l: 0.2931, c: 0, h: 89.88 },
    wL: [0, 0.031, 0.0515, 0.1017, 0.4441, 1], wC: zeros, wH: zeros,
  },
  {
    id: 'warm', label: '暖阳素纸', dark: false,
    main: { l: 0.9803, c: 0.0142, h: 84.58 }, ink: { l: 0.3476, c: 0.0316, h: 68.42 },
    wL: [0, 0.0345, 0.0676, 0.1187, 0.5361, 1],
    wC: [0, 0.2184, 0.6954, 0.8908, 0.9023, 1],
    wH: [0, 0, 0, 0, 0.7401, 1],
  },
  {
    id: 'cyan', label: '青蓝莫兰迪', dark: false,
    main: { l: 0.9761, c: 0.0042, h: 197.09 }, ink: { l: 0.3775, c: 0.0197, h: 227.54 },
    wL: [0, 0.0728, 0.1109, 0.1605, 0.5204, 1],
    wC: [0, 0.1419, 0.2839, 0.4968, 0.9484, 1],
    wH: [0, 0, 0, 0, 0.4305, 1],
  },
  {
    id: 'black', label: '玄武墨黑', dark: true,
    main: { l: 0.261, c: 0.0024, h: 67.72 }, ink: { l: 0.919, c: 0.0071, h: 88.65 },
    wL: [0, -0.053, -0.0384, 0.1082, 0.5549, 1],
    wC: [0, -0.1064, 0, 1.3404, 2.0426, 1],
    wH: [0, 0, 0, 0, 1.3153, 1],
  },
]

export const DEFAULT_THEME: ThemeId = 'moon'

export function findTheme(id: unknown): Theme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0]
}

export function nextThemeId(id: ThemeId): ThemeId {
  const i = THEMES.findIndex((t) => t.id === id)
  return THEMES[(i + 1) % THEMES.length].id
}

type Rgb = [number, number, number]

function srgbEncode(x: number): number {
  const v = Math.min(1, Math.max(0, x))
  return v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055
}

// OKLCH to 8-bit sRGB through OKLab; the cone responses are clamped at 0 before cubing.
export function oklchToRgb({ l, c, h }: Lch): Rgb {
  const rad = (h * Math.PI) / 180
  const a = c * Math.cos(rad)
  const b = c * Math.sin(rad)
  const cube = (v: number) => Math.pow(Math.max(0, v), 3)
  const lc = cube(l + 0.3963377774 * a + 0.2158037573 * b)
  const mc = cube(l - 0.1055613458 * a - 0.0638541728 * b)
  const sc = cube(l - 0.0894841775 * a - 1.291485548 * b)
  const lin: Rgb = [
    4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc,
    -1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc,
    -0.0041960863 * lc - 0.7034186147 * mc + 1.707614701 * sc,
  ]
  return lin.map((v) => Math.round(srgbEncode(v) * 255)) as Rgb
}

export function rgbToHex(rgb: Rgb): string {
  return '#' + rgb.map((v) => v.toString(16).padStart(2, '0')).join('')
}

function hexToRgb(hex: string): Rgb {
  const n = parseInt(hex.slice(1), 16)
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255]
}

export function oklchToHex(lch: Lch): string {
  return rgbToHex(oklchToRgb(lch))
}

// Tones in order main, bg, sidebar, accent, smoke, ink.
export function themeTones(t: Theme): string[] {
  let dH = t.ink.h - t.main.h
  while (dH <= -180) dH += 360
  while (dH > 180) dH -= 360
  return t.wL.map((_, r) =>
    oklchToHex({
      l: t.main.l - t.wL[r] * (t.main.l - t.ink.l),
      c: t.main.c + t.wC[r] * (t.ink.c - t.main.c),
      h: t.main.h + t.wH[r] * dH,
    }),
  )
}

// sRGB mix of a with p % of b, like color-mix(in srgb, a, b p%).
export function mix(a: string, b: string, p: number): string {
  const x = hexToRgb(a)
  const y = hexToRgb(b)
  return rgbToHex(x.map((v, i) => Math.round(v + (y[i] - v) * (p / 100))) as Rgb)
}

export function alpha(x: string, p: number): string {
  const [r, g, b] = hexToRgb(x)
  return `rgba(${r}, ${g}, ${b}, ${+(p / 100).toFixed(4)})`
}

export function themeProperties(t: Theme): Record<string, string> {
  const [main, bg, sidebar, accent, smoke, ink] = themeTones(t)
  const d = t.dark
  const white = '#ffffff'
  const black = '#000000'
  const shadowColour = d ? '0, 0, 0' : '52, 44, 30'
  const shadowAlpha = d ? [0.22, 0.28, 0.38, 0.52] : [0.05, 0.07, 0.1, 0.18]
  const shadowOffsets = ['0 1px 2px', '0 3px 12px', '0 8px 28px', '0 24px 64px']
  const props: Record<string, string> = {
    '--sidebar-bg': sidebar,
    '--surface-soft': d ? mix(main, white, 3) : mix(main, bg, 55),
    '--surface-raised': d ? mix(main, white, 6) : main,
    '--dialog-bg': d ? mix(main, white, 2) : main,
    '--text-soft': mix(ink, smoke, 42),
    '--subtle': mix(smoke, bg, 38),
    '--line-strong': mix(accent, ink, d ? 16 : 14),
    '--surface-hover': alpha(ink, 6),
    '--hover-fill': alpha(ink, d ? 9 : 6),
    '--active-fill': alpha(ink, d ? 13 : 10),
    '--run': alpha(ink, d ? 12 : 8),
    '--run-hover': alpha(ink, d ? 18 : 13),
    '--focus': alpha(ink, 30),
    '--ring-focus': `0 0 0 3px ${alpha(ink, d ? 18 : 10)}`,
    '--dialog-input-surface': d ? mix(sidebar, black, 16) : mix(main, bg, 55),
    '--dialog-shadow': d ? 'rgba(0, 0, 0, 0.44)' : 'rgba(52, 44, 30, 0.16)',
    '--scrim': d ? 'rgba(0, 0, 0, 0.5)' : 'rgba(58, 52, 40, 0.28)',
    '--syntax-keyword': d ? '#cfa06b' : '#8a5c30',
    '--syntax-builtin': d ? '#a3ba8b' : '#52684a',
    '--syntax-string': d ? '#c2b475' : '#6f6a42',
    '--syntax-number': d ? '#c79c85' : '#8a6a56',
    '--syntax-decorator': d ? '#9db5b5' : '#647171',
    '--syntax-comment': mix(smoke, bg, 16),
    '--syntax-operator': mix(smoke, ink, 22),
  }
  const groups: [string[], string][] = [
    [['--app-bg', '--body-wash'], bg],
    [['--notebook-bg', '--workspace-bg', '--surface'], main],
    [['--text', '--accent-strong', '--run-ink'], ink],
    [['--muted', '--file-icon-text', '--loading-accent'], smoke],
    [['--line', '--accent', '--glass-line', '--dialog-line', '--loading-track', '--loading-glow'], accent],
    [['--fill-soft', '--dialog-input-bg'], alpha(ink, d ? 6 : 4.5)],
    [['--fill-strong', '--dialog-input-focus'], alpha(ink, d ? 9 : 7)],
    [['--toolbar-control', '--file-icon-bg'], 'transparent'],
  ]
  for (const [names, value] of groups) for (const n of names) props[n] = value
  shadowOffsets.forEach((o, i) => {
    props[`--shadow-${i + 1}`] = `${o} rgba(${shadowColour}, ${shadowAlpha[i]})`
  })
  return props
}
