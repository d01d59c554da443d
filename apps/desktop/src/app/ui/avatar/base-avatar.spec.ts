import { provideZonelessChangeDetection } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { BaseAvatar } from './base-avatar';

describe('kelvane-base-avatar', () => {
  beforeEach(() => TestBed.configureTestingModule({ providers: [provideZonelessChangeDetection()] }));

  function draw(inputs: Record<string, unknown>): HTMLElement {
    const fixture = TestBed.createComponent(BaseAvatar);
    for (const [name, value] of Object.entries(inputs)) fixture.componentRef.setInput(name, value);
    fixture.detectChanges();
    return fixture.nativeElement;
  }

  it('shows the picture address when there is one, even beside an emoji and a letter', () => {
    const avatar = draw({ avatarUrl: 'https://cdn.example/w.png', avatarEmoji: '3.png', avatarLetter: 'Q' });
    expect(avatar.getAttribute('data-kind')).toBe('picture');
    expect(avatar.querySelectorAll('img')).toHaveLength(1);
    expect(avatar.querySelector('img')!.getAttribute('src')).toBe('https://cdn.example/w.png');
  });

  it('shows an emoji picture from the page own avatars by default, on its default background', () => {
    const avatar = draw({ avatarEmoji: '3.png', avatarLetter: 'Q' });
    expect(avatar.getAttribute('data-kind')).toBe('emoji');
    expect(avatar.querySelector('img')!.getAttribute('src')).toBe('assets/images/avatars/3.png');
    expect(avatar.querySelector<HTMLElement>('.kelvane-avatar__fill')!.style.background).toBe('rgb(254, 242, 242)');
  });

  it('takes the emoji from another address and folder when given', () => {
    const avatar = draw({
      baseUrl: 'http://127.0.0.1:8787/',
      avatarBaseFolder: 'avatars-workspace',
      avatarEmoji: '1.png',
      avatarBackground: '#ecfdf5',
      imgSize: 1.5,
    });
    const img = avatar.querySelector('img')!;
    expect(img.getAttribute('src')).toBe('http://127.0.0.1:8787/assets/images/avatars-workspace/1.png');
    expect(img.style.width).toBe('1.5rem');
    expect(avatar.querySelector<HTMLElement>('.kelvane-avatar__fill')!.style.background).toBe('rgb(236, 253, 245)');
  });

  it('shows only a letter in white on blue when it has nothing else', () => {
    const avatar = draw({ avatarLetter: 'Q' });
    expect(avatar.getAttribute('data-kind')).toBe('letter');
    expect(avatar.querySelector('img')).toBeNull();
    const letter = avatar.querySelector<HTMLElement>('.kelvane-avatar__letter')!;
    expect(letter.textContent!.trim()).toBe('Q');
    expect(letter.style.background).toBe('rgb(59, 130, 246)');
  });

  it('is an empty box of its size with nothing given', () => {
    const avatar = draw({ bgSize: 2, radius: 0.375, withBorder: false });
    expect(avatar.getAttribute('data-kind')).toBe('empty');
    expect(avatar.children).toHaveLength(0);
    expect(avatar.style.width).toBe('2rem');
    expect(avatar.style.borderRadius).toBe('0.375rem');
    expect(avatar.classList).not.toContain('kelvane-avatar--border');
    expect(draw({}).classList).toContain('kelvane-avatar--border');
  });
});
