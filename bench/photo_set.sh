# The benchmark's photo set, sourced by bench/compare.sh and scripts/metadata-roundtrip.sh: real
# photographs from Debian's wallpaper packages (package, path inside it), and how the packages are
# fetched into $cache (the caller's, with its ${sudo[@]} for apt-get update). For the speed
# benchmark the ones marked prog are made progressive and all are stripped of their metadata, so
# that no turn is asked for; the metadata round trip takes them as they are.
photo_list=(
    "lomiri-wallpapers-16.04 usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg prog"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/Dragonfly_by_Bolly.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg prog"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/free_by_Peter_Nerlich.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg prog"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/Picture_0B_by_freespace.jpg base"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg prog"
    "lomiri-wallpapers-16.04 usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg base"
    "lomiri-wallpapers-20.04 usr/share/backgrounds/Kleiber_by_Lukas_Baubkus.jpg base"
    "plasma-workspace-wallpapers usr/share/wallpapers/Path/contents/images/2560x1600.jpg base"
    "plasma-workspace-wallpapers usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg base"
    "plasma-workspace-wallpapers usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg prog"
    "plasma-workspace-wallpapers usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg base"
    "plasma-workspace-wallpapers usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg base"
    "plasma-workspace-wallpapers usr/share/wallpapers/Kite/contents/images/2560x1600.jpg base"
    "plasma-workspace-wallpapers usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg base"
)

fetch_package() {  # the package's .deb into the cache, once
    local package=$1 apt_opts=(-qq)
    # compgen, not ls: with nullglob (metadata-roundtrip.sh) a glob that matches nothing would
    # leave ls listing the current folder, and succeed.
    compgen -G "$cache/debs/${package}_*.deb" >/dev/null && return
    mkdir -p "$cache/debs"
    # apt drops to its own user for downloads, which cannot write into a root-owned folder.
    [ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
    (cd "$cache/debs" && apt-get download "${apt_opts[@]}" "$package") || {
        "${sudo[@]}" apt-get update -qq
        (cd "$cache/debs" && apt-get download "${apt_opts[@]}" "$package")
    }
}
